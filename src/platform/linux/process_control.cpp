#include "platform/process_control.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "core/strings.hpp"
#include "platform/linux/inherited_environment.hpp"
#include "platform/processes.hpp"

extern char** environ;

namespace tarvelin::platform {
namespace {

std::string os_error(std::string_view what, int err) { return cat(what, ": ", std::strerror(err)); }

int open_pidfd(std::uint32_t pid) {
  // PIDFD_NONBLOCK is not wanted: callers poll before they read.
  long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return -1;
  // pidfd_open sets close-on-exec already; keep it explicit for older kernels' behaviour.
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(fd);
}

int send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// What set_own_environment added: written before any thread starts, read-only after.
std::vector<std::string>& own_environment() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

std::vector<std::string> linux_detail::inherited_environment() {
  const auto& own = own_environment();
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    if (std::find(own.begin(), own.end(), entry.substr(0, eq)) != own.end()) continue;
    out.emplace_back(entry);
  }
  return out;
}

namespace {

// The environment of the child: the inherited one, with the changes applied in order.
std::vector<std::string> child_environment(const SpawnOptions& options) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (const auto& entry : linux_detail::inherited_environment()) {
    auto eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    if (vars.emplace(name, entry.substr(eq + 1)).second) order.push_back(name);
  }
  for (const auto& [name, value] : options.env_changes) {
    if (value) {
      if (vars.insert_or_assign(name, *value).second) order.push_back(name);
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& name : order) {
    auto it = vars.find(name);
    if (it != vars.end()) out.push_back(name + "=" + it->second);
  }
  return out;
}

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  posix_spawn_file_actions_t* get() { return &actions_; }
  bool ok() const { return ok_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = std::exchange(other.pid_, 0);
    pidfd_ = std::exchange(other.pidfd_, -1);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

Result<int> ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  if (pid_ == 0) return fail("no process");
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    if (r == static_cast<pid_t>(pid_)) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(os_error(cat("waitpid ", pid_), errno));
  }
  exit_code_ = exit_code_of(status);
  return *exit_code_;
}

Result<std::optional<int>> ChildProcess::try_wait() {
  if (exit_code_) return exit_code_;
  if (pid_ == 0) return fail("no process");
  int status = 0;
  pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  if (r == 0) return std::optional<int>{};
  if (r < 0) return fail(os_error(cat("waitpid ", pid_), errno));
  exit_code_ = exit_code_of(status);
  return exit_code_;
}

Result<std::optional<int>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto done = try_wait();
    if (!done || *done) return done;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return done;
    if (pidfd_ < 0) {
      // No pidfd to watch: look again shortly.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
      continue;
    }
    // The pidfd turns readable when the child ends; a signal arriving meanwhile just means
    // another look.
    pollfd p{pidfd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000))) < 0 && errno != EINTR)
      return fail(os_error(cat("poll ", pid_), errno));
  }
}

Status ChildProcess::kill() {
  if (exit_code_ || pid_ == 0) return {};
  // Without a pidfd the plain id is still safe here: an unreaped child keeps its id.
  int rc = pidfd_ >= 0 ? send_signal(pidfd_, SIGKILL) : ::kill(static_cast<pid_t>(pid_), SIGKILL);
  if (rc != 0 && errno != ESRCH) return fail(os_error(cat("kill ", pid_), errno));
  return {};
}

void set_own_environment(const std::string& name, const std::string& value) {
  if (::getenv(name.c_str())) return;
  if (::setenv(name.c_str(), value.c_str(), 0) == 0) own_environment().push_back(name);
}

Result<ChildProcess> spawn_process(const SpawnOptions& options) {
  FileActions actions;
  if (!actions.ok()) return fail("posix_spawn_file_actions_init failed");
  auto* fa = actions.get();
  int rc = ::posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string out_path = options.output_file ? options.output_file->string() : "/dev/null";
  int out_flags = options.output_file ? (O_WRONLY | O_CREAT | O_APPEND) : O_WRONLY;
  if (rc == 0 && options.output_fd >= 0)
    rc = ::posix_spawn_file_actions_adddup2(fa, options.output_fd, STDOUT_FILENO);
  else if (rc == 0)
    rc = ::posix_spawn_file_actions_addopen(fa, STDOUT_FILENO, out_path.c_str(), out_flags, 0644);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(fa, STDOUT_FILENO, STDERR_FILENO);
  // Whatever the launcher holds open (sockets, the log file, pipes of other children) stays
  // out of the child, even descriptors some library opened without close-on-exec.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(fa, 3);
  std::string dir = options.working_dir.string();
  if (rc == 0 && !dir.empty()) rc = ::posix_spawn_file_actions_addchdir_np(fa, dir.c_str());
  if (rc != 0) return fail(os_error("posix_spawn file actions", rc));

  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with no blocked signals and default dispositions, whatever the
  // calling thread had.
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program = options.program.string();
  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  bool search_path = program.find('/') == std::string::npos;
  rc = search_path ? ::posix_spawnp(&pid, program.c_str(), fa, &attr, argv.data(), envp.data())
                   : ::posix_spawn(&pid, program.c_str(), fa, &attr, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(os_error(cat("cannot start ", program), rc));

  // The child is ours and not yet reaped, so its id cannot have been reused here.
  int pidfd = open_pidfd(static_cast<std::uint32_t>(pid));
  return ChildProcess(static_cast<std::uint32_t>(pid), pidfd);
}

Status kill_process(const ProcessIdentity& who) {
  if (who.pid == 0) return fail("PID 0 is not a process");
  // Open the pidfd first, then check who holds the id: when the start time still matches,
  // the pidfd refers to that very process, and a later reuse of the id cannot redirect it.
  int fd = open_pidfd(who.pid);
  if (fd < 0) return fail(os_error(cat("PID ", who.pid), errno));
  auto start = process_start_time(who.pid);
  if (!start) {
    ::close(fd);
    return fail(cat("PID ", who.pid, " has already ended"));
  }
  if (*start != who.start_time) {
    ::close(fd);
    return fail(cat("PID ", who.pid, " now belongs to another process"));
  }
  int rc = send_signal(fd, SIGKILL);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error(cat("kill ", who.pid), err));
  return {};
}

bool wait_process_gone(std::uint32_t pid, int timeout_ms) {
  int fd = open_pidfd(pid);
  if (fd < 0) return true;
  // A pidfd becomes readable when the process ends; a zombie counts as ended.
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  ::close(fd);
  if (rc > 0) return true;
  return !process_start_time(pid).has_value();
}

}  // namespace tarvelin::platform
