/*
 * Resolves a text key to the string to show and fills in its placeholders. The overloads narrow
 * down to one lookup that asks the settings store for a replacement and otherwise copies the
 * fallback; formatting then works on that private copy, one argument after another.
 */
#include "launcher/uitext.hpp"

#include "core/text.hpp"

namespace tarvelin {

std::string ui_text(const LiveSettingsStore& store, std::string_view key, std::string_view fallback) {
  std::optional<std::string> replacement = ui_override(store, key);
  if (replacement && !text::is_blank(*replacement)) return std::move(*replacement);
  return std::string(fallback);
}

std::string ui_text(std::string_view key, std::string_view fallback) { return ui_text(LIVE_SETTINGS, key, fallback); }

std::string ui_text(std::string_view key) { return ui_text(key, ui_text_default(key)); }

void replace_placeholder(std::string& text, std::string_view name, std::string_view value) {
  std::string placeholder;
  placeholder.reserve(name.size() + 2);
  placeholder.append("{").append(name).append("}");
  std::string out;
  std::size_t from = 0;
  // The search resumes after each match in the original text, so inserted values are not scanned
  // again and a value holding its own placeholder cannot loop. For "{n} of {n}" and value 5,
  // matches at 0 and 7 give "5 of 5".
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
    out.append(text, from, at - from).append(value);
    from = at + placeholder.size();
  }
  // Still zero only if nothing matched, since a placeholder has at least its two braces.
  if (from == 0) return;
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

std::string ui_text_fmt(std::string_view key, std::string_view fallback, const std::vector<UiTextArg>& args) {
  std::string text = ui_text(key, fallback);
  for (const auto& [name, value] : args) replace_placeholder(text, name, value);
  return text;
}

std::string ui_text_fmt(std::string_view key, const std::vector<UiTextArg>& args) {
  return ui_text_fmt(key, ui_text_default(key), args);
}

}  // namespace tarvelin
