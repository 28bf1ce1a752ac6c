/*
 * Finds the user's home, data, settings and desktop folders from the environment, with fixed
 * places under the home folder as fallback. The home comes from HOME, or else from the passwd
 * entry, and the other lookups build on it. The desktop also needs the settings folder, where
 * user-dirs.dirs may name another place. Results are absolute paths; nothing here checks that they
 * exist or creates them.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.hpp"

namespace tarvelin::platform {
namespace {

namespace fs = std::filesystem;

// Unset, empty and relative values all count as absent, so callers go on to their fallback.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

Result<fs::path> passwd_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to report; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  // A missing user is reported as success with a null result, so both have to be tested. The
  // entry's strings lie in buffer, hence the copy into a path before returning.
  if (rc != 0 || !found) return fail("HOME is not set and the user has no passwd entry");
  if (!found->pw_dir || found->pw_dir[0] != '/') return fail("the user's passwd entry has no home folder");
  return fs::path(found->pw_dir);
}

// One value of user-dirs.dirs: a double-quoted shell word that is "$HOME", "$HOME/..." or an
// absolute path. Anything else is not a folder we can trust.
std::optional<fs::path> user_dir_value(std::string_view raw, const fs::path& home) {
  if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
  std::string text;
  std::size_t i = 1;
  for (; i < raw.size() && raw[i] != '"'; ++i) {
    // A backslash makes the next character literal, so an escaped quote does not end the value.
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    text.push_back(raw[i]);
  }
  if (i >= raw.size()) return std::nullopt;  // no closing quote
  constexpr std::string_view kHome = "$HOME";
  if (text.starts_with(kHome)) {
    std::string_view rest = std::string_view(text).substr(kHome.size());
    // Rejects names that merely begin alike, such as "$HOMEWORK".
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // The slashes had to go first, because joining an absolute path would discard home:
    // "$HOME/Desk" leaves "Desk" and gives home/Desk.
    return rest.empty() ? home : home / fs::path(rest);
  }
  if (text.empty() || text.front() != '/') return std::nullopt;
  return fs::path(text);
}

std::optional<fs::path> desktop_from_user_dirs(const fs::path& config, const fs::path& home) {
  std::ifstream in(config / "user-dirs.dirs");
  if (!in) return std::nullopt;
  // Changes only when a value parses, so a malformed later line leaves an earlier good one in
  // place.
  std::optional<fs::path> found;
  std::string line;
  constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
  while (std::getline(in, line)) {
    std::string_view view(line);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    if (!view.starts_with(kKey)) continue;
    view.remove_prefix(kKey.size());
    while (!view.empty() && (view.back() == ' ' || view.back() == '\t' || view.back() == '\r')) view.remove_suffix(1);
    // Like the shell that sources this file, a later assignment wins.
    if (auto value = user_dir_value(view, home)) found = std::move(value);
  }
  return found;
}

}  // namespace

Result<fs::path> profile_dir() {
  if (auto home = absolute_env("HOME")) return *home;
  return passwd_home();
}

Result<fs::path> local_app_data_dir() {
  if (auto dir = absolute_env("XDG_DATA_HOME")) return *dir;
  auto home = profile_dir();
  if (!home) return fail(home.error());
  return *home / ".local" / "share";
}

Result<fs::path> roaming_app_data_dir() {
  if (auto dir = absolute_env("XDG_CONFIG_HOME")) return *dir;
  auto home = profile_dir();
  if (!home) return fail(home.error());
  return *home / ".config";
}

Result<fs::path> desktop_dir() {
  auto home = profile_dir();
  if (!home) return fail(home.error());
  // Without a settings folder, the file or a usable line in it, the result is Desktop under home.
  if (auto config = roaming_app_data_dir()) {
    if (auto desktop = desktop_from_user_dirs(*config, *home)) return *desktop;
  }
  return *home / "Desktop";
}

}  // namespace tarvelin::platform
