#pragma once
// The built-in Russian texts of every key the launcher itself shows. Call sites name the key;
// the text lives here once, so a key and its default can never drift apart between callers.
#include <span>
#include <string_view>

namespace tarvelin {

struct UiTextDefault {
  std::string_view key;
  std::string_view text;
};

// The whole table, sorted by key.
std::span<const UiTextDefault> ui_text_defaults();

// The built-in text of a launcher key, or empty for a key the launcher does not own.
std::string_view ui_text_default(std::string_view key);

}  // namespace tarvelin
