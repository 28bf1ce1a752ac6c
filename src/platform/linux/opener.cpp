/*
 * Hands a target to xdg-open in a child process and returns without waiting for it to finish.
 * While a recorder is installed, the target is noted and the recorder's prepared answer returned,
 * and no process starts. The recorder is one process-wide slot, and its mutex is held for each
 * access to it.
 */
#include "platform/opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/strings.hpp"
#include "platform/linux/inherited_environment.hpp"

extern char** environ;

namespace tarvelin::platform {
namespace {

struct Recorder {
  Status answer;
  std::vector<std::string> calls;
};

std::mutex& recorder_mutex() {
  static std::mutex m;
  return m;
}
std::optional<Recorder>& recorder() {
  static std::optional<Recorder> r;
  return r;
}

}  // namespace

Status open_with_default_handler(std::string_view target) {
  // A leading dash would make xdg-open take the target for an option.
  if (target.empty() || target.front() == '-') return fail(cat("cannot open `", target, "`"));
  {
    std::lock_guard lock(recorder_mutex());
    if (auto& r = recorder()) {
      r->calls.emplace_back(target);
      return r->answer;
    }
  }
  std::string program = "xdg-open";
  std::string argument(target);
  char* argv[] = {program.data(), argument.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_text = linux_detail::inherited_environment();
  std::vector<char*> envp;
  // These pointers refer into env_text, which must stay unchanged until the spawn call has
  // returned.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(cat("xdg-open: ", std::strerror(rc)));
  // An ended child stays a zombie until it is waited for. The thread does that without holding up
  // the caller, and drops the exit status: success here means only that xdg-open was started.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

ScopedOpenerRecorder::ScopedOpenerRecorder(Status answer) {
  std::lock_guard lock(recorder_mutex());
  recorder() = Recorder{std::move(answer), {}};
}

// Empties the slot instead of restoring an earlier recorder, so only one scope may be live at a
// time.
ScopedOpenerRecorder::~ScopedOpenerRecorder() {
  std::lock_guard lock(recorder_mutex());
  recorder().reset();
}

std::vector<std::string> ScopedOpenerRecorder::calls() const {
  std::lock_guard lock(recorder_mutex());
  return recorder() ? recorder()->calls : std::vector<std::string>{};
}

}  // namespace tarvelin::platform
