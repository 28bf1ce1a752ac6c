#pragma once
// The keyed user-facing texts of the self-update and the folder opener with their Russian
// defaults, keyed as in the UI text bundle. Stands in for the UI-text lookup until that
// lookup (with its live-document overrides) is wired in here.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin {

// The text of `key`, or the key itself when it is not known.
std::string local_ui_text(std::string_view key);

// The text of `key` with every "{name}" replaced by its value.
std::string local_ui_text_fmt(std::string_view key,
                              const std::vector<std::pair<std::string_view, std::string_view>>& values);

}  // namespace tarvelin
