#pragma once
// Keyed user-facing texts: the built-in Russian text of every key the launcher shows, and its
// replacement from the verified live document's "ui" object.
//
// A replacement counts only when it still holds a character after Unicode white space is
// trimmed from both ends; it is then returned exactly as written. Keys match exactly. Any
// thread, any time (before a document is applied the built-in text results); the live
// settings' read lock is held only for the lookup and the copy.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/tuning.hpp"
#include "launcher/uitext_defaults.hpp"

namespace tarvelin {

// The live replacement of `key`, else `fallback`.
std::string ui_text(std::string_view key, std::string_view fallback);
// The same with the built-in text of the table as the fallback.
std::string ui_text(std::string_view key);
// The lookup in a store of the caller's own (tests).
std::string ui_text(const LiveSettingsStore& store, std::string_view key, std::string_view fallback);

// A placeholder name (without braces) and the text it becomes.
using UiTextArg = std::pair<std::string_view, std::string_view>;

// `ui_text`, then every "{name}" of each pair replaced in the given order by its value, as
// plain text: a value may hold a later pair's placeholder, which is replaced in turn; an
// earlier one's stays.
std::string ui_text_fmt(std::string_view key, std::string_view fallback, const std::vector<UiTextArg>& args);
std::string ui_text_fmt(std::string_view key, const std::vector<UiTextArg>& args);

// Replaces every "{name}" in `text` by `value`.
void replace_placeholder(std::string& text, std::string_view name, std::string_view value);

}  // namespace tarvelin
