#pragma once
// Which log records are written: a list of directives in the usual structured-logging syntax.
//
//   info                      every target at INFO and above
//   Tarvelin::launcher=debug  that target and the targets below it in the module path
//   Tarvelin::minecraft       that target, every level
//   target[span{field}]=warn  accepted, but our records carry no spans, so it never matches
//
// Directives are separated by ","; empty items are skipped; level words are read in any letter
// case ("off", "error", "warn", "info", "debug", "trace", or 0-5). Where several directives
// match a record, the one with the longest target decides; for one target the later one wins.
// A directive that cannot be read is reported as "ignoring `DIRECTIVE`: reason" and skipped.
// When no directive is valid the filter is INFO for every target; when one is, only the valid
// directives apply. A filter is immutable once built and may be read from any thread.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace tarvelin::log {

class Filter {
 public:
  // INFO for every target.
  Filter();

  // Reads `filter_text`; each unreadable directive gets one line on `diagnostics`.
  static Filter parse(std::string_view filter_text, std::ostream& diagnostics);

  bool enabled(Level level, std::string_view target) const noexcept;

  // The most verbose level any directive enables, or nothing when every directive is "off".
  std::optional<Level> max_level() const noexcept;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int level = 0;       // 0 = off, else a Level's value
    bool selects_spans = false;
  };
  std::vector<Directive> directives_;
};

}  // namespace tarvelin::log
