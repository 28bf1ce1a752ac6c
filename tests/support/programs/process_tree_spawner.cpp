// Builds a tree of sleeping processes for the tree-kill tests.
//   process_tree_spawner PIDFILE DEPTH FANOUT
// Every process of the tree appends "pid parent_pid depth" to PIDFILE and then sleeps until
// it is killed. The root has depth 0; each process above DEPTH starts FANOUT children.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void record(const char* file, int depth) {
  int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) std::_Exit(2);
  char line[64];
  int n = std::snprintf(line, sizeof line, "%d %d %d\n", static_cast<int>(::getpid()), static_cast<int>(::getppid()), depth);
  if (::write(fd, line, static_cast<size_t>(n)) != n) std::_Exit(3);
  ::close(fd);
}

[[noreturn]] void grow(const char* file, int depth, int max_depth, int fanout) {
  if (depth < max_depth) {
    for (int i = 0; i < fanout; ++i) {
      pid_t pid = ::fork();
      if (pid < 0) std::_Exit(4);
      if (pid == 0) grow(file, depth + 1, max_depth, fanout);
    }
  }
  // Children record after their parent has started them all, so the root's line appears
  // only when the root is complete; leaves still race, the test waits for the full count.
  record(file, depth);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PIDFILE DEPTH FANOUT\n", argv[0]);
    return 64;
  }
  grow(argv[1], 0, std::atoi(argv[2]), std::atoi(argv[3]));
}
