#pragma once
// The launcher stand-in for self-update tests: a copy of the core_update_installer program as
// "Tarvelin" in a fresh folder of the temporary home, so "the running executable" is that
// copy, and a run of it against the service double's release.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.hpp"
#include "support/paths.hpp"
#include "support/settings_file.hpp"

namespace tarvelin::test {

namespace fs = std::filesystem;

struct Installed {
  fs::path folder;
  fs::path exe;
  std::string original;
};

// The launcher stand-in as "Tarvelin" in a fresh folder of the temporary home.
inline Installed install_launcher(const test::ServiceWorld& world, const std::string& folder_name) {
  Installed at;
  at.folder = world.home.root() / folder_name;
  fs::create_directories(at.folder);
  at.exe = at.folder / "Tarvelin";
  fs::copy_file(test::test_bin_dir() / "core_update_installer", at.exe);
  fs::permissions(at.exe, fs::perms(0755), fs::perm_options::replace);
  at.original = test::read_text(at.exe);
  return at;
}

struct UpdateRun {
  int exit_code = -1;
  int pid = 0;
  std::string out;
  std::vector<std::string> lines(std::string_view prefix) const {
    std::vector<std::string> found;
    std::size_t from = 0;
    while (from < out.size()) {
      auto nl = out.find('\n', from);
      if (nl == std::string::npos) nl = out.size();
      std::string line = out.substr(from, nl - from);
      if (line.starts_with(prefix)) found.push_back(line);
      from = nl + 1;
    }
    return found;
  }
};

// `env` adds to (or replaces in) the stand-in's environment.
inline UpdateRun run_update(const Installed& at, const std::string& mode = "do",
                            const std::map<std::string, std::string>& env = {}) {
  test::ChildOptions options;
  options.argv = {at.exe.string(), mode};
  for (const auto& [name, value] : env) options.env[name] = value;
  options.env["TARVELIN_RESTART_RECORD"] = (at.folder / "restart.txt").string();
  test::ChildProcess child(options);
  UpdateRun run;
  run.pid = child.pid();
  run.exit_code = child.wait(std::chrono::seconds(60)).value_or(-1);
  run.out = child.stdout_text() + child.stderr_text();
  return run;
}

}  // namespace tarvelin::test
