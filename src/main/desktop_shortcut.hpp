#pragma once
// The Desktop shortcut "Minecraft Tarvelin.url": an Internet shortcut pointing at the
// running executable, written on the first start and on the page's request.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tarvelin {

inline constexpr std::string_view kShortcutFileName = "Minecraft Tarvelin.url";

// The four CRLF-ended lines for an executable path given as text: "[InternetShortcut]",
// "URL=file:///" with every "\" turned into "/", "IconFile=" with the path as it is,
// "IconIndex=0".
std::string shortcut_content(std::string_view executable);

// The running executable's path as text, invalid Unicode shown as U+FFFD.
Result<std::string> executable_text();

// Writes the shortcut for the running executable to `file`, replacing what stands there.
Status write_desktop_shortcut(const std::filesystem::path& file);

// The page's command: the shortcut on the Desktop, replaced when present; answers its path.
// Errors: "Не удалось найти рабочий стол", the executable lookup's text, the write's text.
Result<std::filesystem::path> create_desktop_shortcut();

}  // namespace tarvelin
