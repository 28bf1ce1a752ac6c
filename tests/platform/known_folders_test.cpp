/*
 * Checks how the per-user folders are worked out from the environment, the password database and
 * user-dirs.dirs. Both tests walk a table of cases inside a temporary home, whose variables are
 * the starting point for each row. The first changes variables through a scoped guard, while the
 * second leaves them alone and rewrites the one file that names the desktop.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/temp_home.hpp"

namespace tarvelin::platform {
namespace {

namespace fs = std::filesystem;

// Sets or removes environment variables for one case and puts them back afterwards.
class EnvCase {
 public:
  explicit EnvCase(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      // The old value is copied before setenv or unsetenv runs, since either may invalidate the
      // pointer from getenv. Nothing stored means the variable was not set, so the destructor
      // removes it instead of leaving it empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  ~EnvCase() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Asks the password database and not HOME, so the answer holds while a case unsets or changes
// HOME; empty when there is no entry.
std::string passwd_home() {
  passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(KnownFolders, FollowTheEnvironment) {
  test::TempHome home;
  const std::string root = home.root().string();
  const std::string pw = passwd_home();
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::string local, roaming, profile;
  } cases[] = {
      {"xdg set", {}, root + "/.local/share", root + "/.config", root},
      {"xdg unset", {{"XDG_DATA_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}},
       root + "/.local/share", root + "/.config", root},
      {"xdg empty", {{"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}}, root + "/.local/share", root + "/.config", root},
      {"xdg relative is ignored", {{"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "./conf"}},
       root + "/.local/share", root + "/.config", root},
      {"xdg elsewhere", {{"XDG_DATA_HOME", "/srv/d"}, {"XDG_CONFIG_HOME", "/srv/c"}}, "/srv/d", "/srv/c", root},
      {"home unset", {{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}},
       pw + "/.local/share", pw + "/.config", pw},
      {"home relative", {{"HOME", "rel"}, {"XDG_DATA_HOME", std::nullopt}}, pw + "/.local/share", root + "/.config", pw},
  };
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so the variables are back before the next row. A row changes
    // only what it lists: "home relative" leaves XDG_CONFIG_HOME in force and still expects
    // root/.config, though its profile comes from the password database.
    EnvCase env(c.env);
    // An error turns into "?", which equals no expected folder, so it fails under the case's name.
    EXPECT_EQ(local_app_data_dir().value_or("?"), fs::path(c.local)) << c.name;
    EXPECT_EQ(roaming_app_data_dir().value_or("?"), fs::path(c.roaming)) << c.name;
    EXPECT_EQ(profile_dir().value_or("?"), fs::path(c.profile)) << c.name;
  }
}

TEST(KnownFolders, DesktopFromUserDirs) {
  test::TempHome home;
  const fs::path root = home.root();
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no user-dirs.dirs
    fs::path expected;
  } cases[] = {
      {"no file", std::nullopt, root / "Desktop"},
      {"home relative", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n",
       root / "Рабочий стол"},
      {"absolute", "XDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk"},
      {"home itself", "XDG_DESKTOP_DIR=\"$HOME/\"\n", root},
      {"escaped quote", "XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", root / "a\"b"},
      {"later assignment wins", "XDG_DESKTOP_DIR=\"$HOME/one\"\nXDG_DESKTOP_DIR=\"$HOME/two\"\n", root / "two"},
      {"relative value ignored", "XDG_DESKTOP_DIR=\"Desktop2\"\n", root / "Desktop"},
      {"unquoted ignored", "XDG_DESKTOP_DIR=$HOME/x\n", root / "Desktop"},
      {"other variable prefix", "XDG_DESKTOP_DIRX=\"$HOME/x\"\n#XDG_DESKTOP_DIR=\"$HOME/y\"\n", root / "Desktop"},
      {"$HOMEX is not $HOME", "XDG_DESKTOP_DIR=\"$HOMEX/d\"\n", root / "Desktop"},
  };
  for (const Case& c : cases) {
    // Clears the previous row's file, so a row without one really runs without it; removing a
    // missing file is no error.
    fs::remove(home.config_home() / "user-dirs.dirs");
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // desktop_dir runs.
    if (c.file) std::ofstream(home.config_home() / "user-dirs.dirs") << *c.file;
    EXPECT_EQ(desktop_dir().value_or("?"), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tarvelin::platform
