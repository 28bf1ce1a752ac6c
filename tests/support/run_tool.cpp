/*
 * Spawns a child with its standard output tied to a pipe, reads the pipe until it closes, and only
 * then waits for the exit status. Reading before waiting matters: a child with more output than
 * the pipe holds would block, and the wait would never end.
 */
#include "support/run_tool.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/strings.hpp"

extern char** environ;

namespace tarvelin::test {

Result<std::string> run_tool(const std::vector<std::string>& argv, const std::filesystem::path& stdin_file) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(cat("pipe: ", std::strerror(errno)));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_file.c_str(), O_RDONLY, 0);
  // The duplicate on descriptor 1 is not close-on-exec, so it survives into the program while both
  // original pipe ends close there.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return fail(cat("cannot start ", argv[0], ": ", std::strerror(rc)));
  }

  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t got = ::read(pipe_fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The status printed is the raw wait status: exit code 1 shows as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(cat(argv[0], " failed, status ", status));
  return out;
}

}  // namespace tarvelin::test
