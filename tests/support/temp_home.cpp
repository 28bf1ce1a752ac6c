/*
 * Redirects HOME and the XDG variables into a new folder, noting each old value first so that the
 * destructor can put it back and then delete the folder. The environment belongs to the whole
 * process, so two homes alive at once must end in reverse order of creation.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tarvelin::test {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvelin-home-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so it needs a writable buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  auto set = [this](const char* name, const std::filesystem::path& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
  };
  set("HOME", root_);
  set("XDG_DATA_HOME", data_home());
  set("XDG_CONFIG_HOME", config_home());
  set("XDG_CACHE_HOME", root_ / ".cache");
  set("XDG_STATE_HOME", root_ / ".local/state");
  set("XDG_RUNTIME_DIR", root_ / "run");
  std::filesystem::create_directories(data_home());
  std::filesystem::create_directories(config_home());
  std::filesystem::create_directories(root_ / "run");
}

TempHome::~TempHome() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
    else unsetenv(it->first.c_str());
  }
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace tarvelin::test
