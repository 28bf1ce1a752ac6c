#pragma once
// A real child process for tests: started with posix_spawn, its standard output and error sent
// to files, its environment the test's own with some variables changed or removed.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::test {

struct ChildOptions {
  std::vector<std::string> argv{};                        // argv[0] is the program's path
  std::map<std::string, std::optional<std::string>> env{};  // nullopt removes the variable
  std::optional<std::filesystem::path> cwd{};
};

class ChildProcess {
 public:
  explicit ChildProcess(const ChildOptions& options);  // throws when the spawn fails
  ~ChildProcess();                                      // kills and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code (128 + signal when killed) once it has ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void kill();
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
  std::filesystem::path out_dir_;
};

// Starts `sleep <seconds>` and answers its pid; the caller owns the child.
ChildOptions sleep_command(int seconds);

// Reads a whole file ("" when missing).
std::string read_text(const std::filesystem::path& file);
// Writes `text` as the whole file, making its folders first.
void write_text(const std::filesystem::path& file, std::string_view text);

}  // namespace tarvelin::test
