#pragma once
// Rounds that measure our path and its reference by turns (ours, reference, ours, reference …),
// so a load that comes and goes weighs on both alike, and the per-round ratio of the two with
// its minimum and median, beside the load average the machine had.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tarvelin::bench {

// "/proc/loadavg" as it stands (1, 5 and 15 minutes, running/all tasks, last id).
inline std::string load_average_text() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line.empty() ? std::string("unknown") : line;
}

// A round count from the environment, at least 1.
inline std::size_t env_rounds(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  const std::size_t n = value ? std::strtoull(value, nullptr, 10) : fallback;
  return n > 0 ? n : 1;
}

inline double middle_value(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct RoundTimes {
  std::vector<double> ours;       // seconds, one per round
  std::vector<double> reference;  // seconds, one per round
  std::vector<std::string> load;  // the load average at the end of each round
};

// The wall time of one call of `fn`, in seconds.
template <class Fn>
double seconds_of(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One round's two figures, with the load average as the round ends.
inline void note_round(RoundTimes& times, double ours, double reference) {
  times.ours.push_back(ours);
  times.reference.push_back(reference);
  times.load.push_back(load_average_text());
}

// The rounds of a program that makes a single comparison, and the load average before them.
struct Comparison {
  std::string load_before;
  RoundTimes times;
};
inline Comparison& comparison() {
  static Comparison c;
  return c;
}

// Runs `rounds` rounds of `ours` then `reference`; each answers the seconds it measured.
inline RoundTimes run_interleaved(std::size_t rounds, const std::function<double()>& ours,
                                  const std::function<double()>& reference) {
  RoundTimes out;
  for (std::size_t i = 0; i < rounds; ++i) {
    out.ours.push_back(ours());
    out.reference.push_back(reference());
    out.load.push_back(load_average_text());
  }
  return out;
}

// Every round's figures and ratio, then the minimum and median of ours, the reference and the
// ratio, and the load average before and after.
inline void print_rounds(const char* ours_name, const char* reference_name, const RoundTimes& t,
                         const std::string& load_before) {
  std::vector<double> ratios;
  std::printf("\n%-6s %12s %12s %8s  %s\n", "round", ours_name, reference_name, "ratio", "load average after");
  for (std::size_t i = 0; i < t.ours.size(); ++i) {
    const double ratio = t.reference[i] > 0 ? t.ours[i] / t.reference[i] : 0;
    ratios.push_back(ratio);
    std::printf("%-6zu %9.1f ms %9.1f ms %7.2fx  %s\n", i + 1, t.ours[i] * 1e3, t.reference[i] * 1e3, ratio,
                t.load[i].c_str());
  }
  if (t.ours.empty()) return;
  std::printf("min / median: %s %.1f / %.1f ms, %s %.1f / %.1f ms, ratio %.2fx / %.2fx (%zu rounds)\n", ours_name,
              *std::min_element(t.ours.begin(), t.ours.end()) * 1e3, middle_value(t.ours) * 1e3, reference_name,
              *std::min_element(t.reference.begin(), t.reference.end()) * 1e3, middle_value(t.reference) * 1e3,
              *std::min_element(ratios.begin(), ratios.end()), middle_value(ratios), ratios.size());
  std::printf("load average before: %s\nload average after:  %s\n", load_before.c_str(), load_average_text().c_str());
}

}  // namespace tarvelin::bench
