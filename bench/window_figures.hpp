#pragma once
// What the window benchmarks (startup, window_ready) share: the figure a window program
// reports on its log line, and the minimum of a column of runs (the median is bench_timing's).
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench_timing.hpp"

namespace tarvelin::bench {

// The number after " after " on the line holding `marker` ("… answered after 812 ms"), once
// the text holds that line whole.
inline std::optional<double> number_after(const std::string& text, const std::string& marker) {
  auto at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  auto line_end = text.find('\n', at);
  if (line_end == std::string::npos) return std::nullopt;
  auto after = text.rfind(" after ", line_end);
  if (after == std::string::npos || after < at) return std::nullopt;
  return std::strtod(text.c_str() + after + 7, nullptr);
}

inline double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace tarvelin::bench
