/*
 * Runs a program as a child with its output going to two files in a fresh temporary directory, and
 * polls for its end. Files rather than pipes mean a talkative child can't block on a full pipe,
 * and its output can be read while it still runs. wait is the one place that reaps the child; it
 * sets reaped_ and exit_code_, which kill and the destructor rely on.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarvelin::test {

ChildProcess::ChildProcess(const ChildOptions& options) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvelin-child-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real path only afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  out_dir_ = pattern;

  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    auto eq = text.find('=');
    // Splits at the first equals sign, so A=b=c gives A the value b=c.
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  // Overrides come after the inherited variables: a value replaces or adds one, an empty optional
  // removes it.
  for (const auto& [name, value] : options.env) {
    if (value) env[name] = *value;
    else env.erase(name);
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once env_text is complete, because a growing vector would move its
  // strings and leave them dangling.
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string out = (out_dir_ / "stdout").string(), err = (out_dir_ / "stderr").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string cwd = options.cwd ? options.cwd->string() : std::string();
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn failed for " + args[0]);
}

// Kills a child that is still running and reaps it, so no zombie outlasts the test, then removes
// the output directory. The error_code overload keeps a failed removal from throwing out of the
// destructor.
ChildProcess::~ChildProcess() {
  if (!reaped_) {
    kill();
    wait(std::chrono::seconds(10));
  }
  std::error_code ec;
  std::filesystem::remove_all(out_dir_, ec);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // The pid can be waited for only once, so later calls repeat the stored code.
  if (reaped_) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // Death by signal follows the shell's convention: SIGKILL, signal 9, gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    // Checked after waitpid, so a zero timeout still polls once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::kill() {
  // Once reaped, the pid may belong to another process.
  if (!reaped_) ::kill(pid_, SIGKILL);
}

// A file that can't be opened reads as empty text, so callers can poll for one that doesn't exist
// yet.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_text(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string ChildProcess::stdout_text() const { return read_text(out_dir_ / "stdout"); }
std::string ChildProcess::stderr_text() const { return read_text(out_dir_ / "stderr"); }

ChildOptions sleep_command(int seconds) {
  ChildOptions options;
  options.argv = {"/bin/sleep", std::to_string(seconds)};
  return options;
}

}  // namespace tarvelin::test
