/*
 * Builds the text of an Internet shortcut to the running executable and writes it to a file. The
 * Desktop command only picks the path and logs success; errors from the executable lookup and the
 * write pass up through it unchanged.
 */
#include "main/desktop_shortcut.hpp"

#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "platform/executable.hpp"
#include "platform/known_folders.hpp"
#include "platform/shortcut.hpp"

namespace tarvelin {

std::string shortcut_content(std::string_view executable) {
  std::string url(executable);
  for (char& c : url) {
    if (c == '\\') c = '/';
  }
  return cat("[InternetShortcut]\r\n", "URL=file:///", url, "\r\n", "IconFile=", executable, "\r\n", "IconIndex=0\r\n");
}

Result<std::string> executable_text() {
  auto exe = platform::current_executable_path();
  if (!exe) return fail(exe.error());
  return text::from_utf8_lossy(exe->native());
}

Status write_desktop_shortcut(const std::filesystem::path& file) {
  auto exe = executable_text();
  if (!exe) return fail(exe.error());
  return platform::write_shortcut(file, shortcut_content(*exe));
}

Result<std::filesystem::path> create_desktop_shortcut() {
  auto desktop = platform::desktop_dir();
  if (!desktop) return fail("Не удалось найти рабочий стол");
  const std::filesystem::path target = *desktop / kShortcutFileName;
  if (auto written = write_desktop_shortcut(target); !written) return fail(written.error());
  log::info("Tarvelin", cat("[Shortcut] Ярлык создан по запросу: ", text::path_text(target)));
  return target;
}

}  // namespace tarvelin
