#pragma once
// Starting, waiting for and ending processes.
//
// Every call may come from any thread. Nothing here logs; failures come back as texts.
// Descriptors opened here are close-on-exec, and a started child inherits only its three
// standard streams, so no handle of the launcher leaks into a game or a helper.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tarvelin::platform {

struct SpawnOptions {
  // The program to run: a path, or a bare name looked up in PATH.
  std::filesystem::path program{};
  // The arguments after the program name, passed as they are (no shell is involved).
  std::vector<std::string> args{};
  // The child's working folder; empty keeps the caller's.
  std::filesystem::path working_dir{};
  // Changes to the inherited environment: a value sets the variable, nothing removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env_changes{};
  // Where the child's standard output and standard error go (appended, created when absent);
  // nothing sends them to /dev/null. Standard input is always /dev/null.
  std::optional<std::filesystem::path> output_file{};
  // An open descriptor that both streams go to instead (the caller keeps owning it and may
  // close it once the call has returned); -1 uses `output_file`.
  int output_fd = -1;
};

// A started child. Owns a pidfd for it, so signals never reach a process that later got
// the same id. Move-only. Dropping it neither waits for nor ends the child; a child that is
// never waited for stays a zombie until the launcher exits.
class ChildProcess {
 public:
  ChildProcess(std::uint32_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  std::uint32_t pid() const { return pid_; }

  // Blocks until the child has ended and answers its exit code; a child ended by a signal
  // answers 128 plus the signal number. Only the first successful wait reaps; later calls
  // answer the same code.
  Result<int> wait();
  // The exit code when the child has ended, nothing while it runs.
  Result<std::optional<int>> try_wait();
  // The exit code once the child has ended, waiting up to `limit` for that; nothing when it
  // still runs then.
  Result<std::optional<int>> wait_for(std::chrono::milliseconds limit);
  // Sends SIGKILL to the child (a child that has already ended is not an error).
  Status kill();

 private:
  std::uint32_t pid_ = 0;
  int pidfd_ = -1;
  std::optional<int> exit_code_;
};

Result<ChildProcess> spawn_process(const SpawnOptions& options);

// Sets `name` to `value` for this process alone, unless the environment already names it:
// processes spawned through spawn_process start without it, as the launcher itself was
// started. First thing in main, before any other thread starts.
void set_own_environment(const std::string& name, const std::string& value);

// The identity of a running process at one moment: its id and its start time (clock ticks
// after boot, `ProcessInfo::start_time`). Two processes that share an id one after the other
// never share a start time.
struct ProcessIdentity {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
};

// Sends SIGKILL to the process named by `who`, through a pidfd, and only when the process
// that holds the id is still the one that was seen (same start time). Answers an error when
// no such process runs, when the id now belongs to another process, or when the signal
// cannot be sent.
Status kill_process(const ProcessIdentity& who);

// Waits until the process of the id has ended (a zombie counts as ended), at most `timeout_ms`.
// Answers whether it ended.
bool wait_process_gone(std::uint32_t pid, int timeout_ms);

}  // namespace tarvelin::platform
