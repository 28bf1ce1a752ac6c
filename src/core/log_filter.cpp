/*
 * Parses a comma-separated log filter such as "info,Tarvelin::utils=debug" and decides from it
 * whether a record is logged. Each item is taken apart into a target, an optional bracketed span
 * and a level; a faulty item is reported to the diagnostics stream and left out, while the others
 * stay in force. For a record, the longest matching target decides. Directives with a span are
 * checked and kept, but play no part in that decision. When no item is usable, the filter falls
 * back to info for every target.
 */
#include "core/log_filter.hpp"

#include <algorithm>
#include <cctype>

#include "core/strings.hpp"

namespace tarvelin::log {
namespace {

constexpr std::string_view kBadLevel =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\", "
    "\"trace\", or a number 0-5";

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because `std::equal` would otherwise read past a shorter `b`.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts are needed: `tolower` is undefined for a negative char.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// 0 = off, 1 = error ... 5 = trace.
std::optional<int> parse_level(std::string_view word) {
  // The position in this list is the level, so the order must follow the numbers of `Level`.
  static constexpr std::string_view kWords[] = {"off", "error", "warn", "info", "debug", "trace"};
  for (int i = 0; i < 6; ++i) {
    if (iequals(word, kWords[i])) return i;
  }
  // Just one digit counts. "6" or "03" is no level, and standing alone it is then taken for a
  // target.
  if (word.size() == 1 && word[0] >= '0' && word[0] <= '5') return word[0] - '0';
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool is_word_char(char c) {
  auto u = static_cast<unsigned char>(c);
  // Accepting bytes from 0x80 up lets names hold UTF-8 letters.
  return std::isalnum(u) || c == '_' || u >= 0x80;
}

bool is_target_char(char c) { return is_word_char(c) || c == ':' || c == '-' || c == '.'; }

// The inside of "[...]": an optional span name, then an optional "{field, field=value}".
std::optional<std::string> check_span(std::string_view inside) {
  std::size_t brace = inside.find('{');
  std::string_view name = inside.substr(0, brace);
  if (name.find_first_of("]}") != std::string_view::npos) return "invalid filter directive";
  if (brace == std::string_view::npos) return std::nullopt;
  std::string_view fields = inside.substr(brace + 1);
  if (fields.empty() || fields.back() != '}') return "invalid filter directive";
  fields.remove_suffix(1);
  // The closing brace is already gone, so a brace found now means nesting or a second list.
  if (fields.find_first_of("{}") != std::string_view::npos) return "invalid filter directive";
  while (!fields.empty()) {
    std::size_t comma = fields.find(',');
    std::string_view field = trim(fields.substr(0, comma));
    // The name alone is checked, not the value after "=". An empty list passes, and so does "a,",
    // because the loop ends once nothing is left; "a,,b" fails on its empty middle name.
    std::string_view field_name = field.substr(0, field.find('='));
    if (field_name.empty() || !std::all_of(field_name.begin(), field_name.end(), is_word_char)) {
      return cat("invalid field filter: `", field, "` is not a field name");
    }
    if (comma == std::string_view::npos) break;
    fields.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

// Splits at commas outside "[...]", so a span's field list keeps its own commas.
std::vector<std::string_view> split_directives(std::string_view filter_text) {
  std::vector<std::string_view> items;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < filter_text.size(); ++i) {
    char c = filter_text[i];
    // An unclosed "[" keeps the depth above zero, so the rest of the text stays in one item. A
    // stray "]" is ignored and cannot push the depth below zero.
    if (c == '[') ++depth;
    else if (c == ']' && depth > 0) --depth;
    else if (c == ',' && depth == 0) {
      items.push_back(filter_text.substr(start, i - start));
      start = i + 1;
    }
  }
  items.push_back(filter_text.substr(start));
  return items;
}

// The "=" that separates the selector from the level: the last one outside brackets.
std::size_t level_separator(std::string_view directive) {
  // In "a[{x=1}]=warn" the first "=" is at depth 1 and is passed over, so the split falls before
  // "warn".
  int depth = 0;
  std::size_t found = std::string_view::npos;
  for (std::size_t i = 0; i < directive.size(); ++i) {
    char c = directive[i];
    if (c == '[') ++depth;
    else if (c == ']' && depth > 0) --depth;
    else if (c == '=' && depth == 0) found = i;
  }
  return found;
}

// A prefix counts only up to a module boundary: "Tarvelin" covers "Tarvelin::utils" but not
// "TarvelinX". An empty directive covers every target.
bool target_matches(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (!target.starts_with(directive)) return false;
  if (target.size() == directive.size() || directive.ends_with("::")) return true;
  return target.substr(directive.size()).starts_with("::");
}

}  // namespace

Filter::Filter() { directives_.push_back({"", static_cast<int>(Level::Info), false}); }

Filter Filter::parse(std::string_view filter_text, std::ostream& diagnostics) {
  Filter filter;
  filter.directives_.clear();
  auto reject = [&](std::string_view item, std::string_view reason) {
    diagnostics << "ignoring `" << item << "`: " << reason << '\n';
  };
  for (std::string_view raw : split_directives(filter_text)) {
    std::string_view text = trim(raw);
    std::string_view item = text;
    if (text.empty()) continue;
    Directive directive;
    // A bare level applies to every target. It is tried first, so a target that is itself called
    // "warn" needs an explicit level, as in "warn=debug".
    if (auto level = parse_level(text)) {
      directive.level = *level;
      filter.directives_.push_back(std::move(directive));
      continue;
    }
    std::string_view selector = text;
    directive.level = static_cast<int>(Level::Trace);  // a target alone enables every level
    if (std::size_t eq = level_separator(text); eq != std::string_view::npos) {
      selector = text.substr(0, eq);
      std::string_view word = text.substr(eq + 1);
      // "foo=" with nothing after it keeps Trace, like "foo" alone. The word is not trimmed, so
      // "foo= info" is rejected.
      if (!word.empty()) {
        auto level = parse_level(word);
        if (!level) {
          reject(item, kBadLevel);
          continue;
        }
        directive.level = *level;
      }
    }
    std::string_view target = selector;
    if (std::size_t bracket = selector.find('['); bracket != std::string_view::npos) {
      target = selector.substr(0, bracket);
      std::string_view span = selector.substr(bracket);
      if (span.size() < 2 || span.back() != ']') {
        reject(item, "invalid filter directive");
        continue;
      }
      if (auto problem = check_span(span.substr(1, span.size() - 2))) {
        reject(item, *problem);
        continue;
      }
      directive.selects_spans = true;
    }
    // The target may be empty only beside a span: "[x]=info" passes, "=info" does not.
    if ((target.empty() && !directive.selects_spans) ||
        !std::all_of(target.begin(), target.end(), is_target_char)) {
      reject(item, "invalid filter directive");
      continue;
    }
    directive.target = std::string(target);
    // One directive per selector: a later one for the same selector replaces the earlier.
    std::erase_if(filter.directives_, [&](const Directive& d) {
      return !d.selects_spans && !directive.selects_spans && d.target == directive.target;
    });
    filter.directives_.push_back(std::move(directive));
  }
  // "off" is a directive like the others, so it does not end up here and logging stays off.
  if (filter.directives_.empty()) return Filter();
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    if (d.selects_spans || !target_matches(d.target, target)) continue;
    // Two matching targets of equal length are the same text, so ties come from repeated bare
    // levels; `>=` lets the later one win, and "info,debug" means debug.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  // Level 0 admits nothing, as Error is 1. Without a match the answer is no, so "a=debug" alone
  // silences all targets outside `a`.
  return best && static_cast<int>(level) <= best->level;
}

std::optional<Level> Filter::max_level() const noexcept {
  int most = 0;
  for (const Directive& d : directives_) most = std::max(most, d.level);
  // `Level` has no value for off, hence the empty answer; `max_level` in log.cpp turns it into
  // Error.
  if (most == 0) return std::nullopt;
  return static_cast<Level>(most);
}

}  // namespace tarvelin::log
