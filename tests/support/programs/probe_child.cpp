// A child for the process-start tests.
//   probe_child exit CODE        exits with CODE
//   probe_child signal NUMBER    ends itself with that signal
//   probe_child sleep            sleeps until killed
//   probe_child report VAR...    prints its working folder, its arguments, the listed
//                                variables (or "<unset>") and its open descriptors above 2,
//                                on standard output, and "stderr-line" on standard error
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  std::string mode = argv[1];
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "signal" && argc == 3) {
    ::signal(std::atoi(argv[2]), SIG_DFL);
    ::raise(std::atoi(argv[2]));
    return 70;
  }
  if (mode == "sleep") {
    for (;;) ::pause();
  }
  if (mode == "report") {
    char cwd[4096];
    std::printf("cwd=%s\n", ::getcwd(cwd, sizeof cwd) ? cwd : "?");
    for (int i = 0; i < argc; ++i) std::printf("arg=%s\n", argv[i]);
    for (int i = 2; i < argc; ++i) {
      const char* v = std::getenv(argv[i]);
      std::printf("env %s=%s\n", argv[i], v ? v : "<unset>");
    }
    if (DIR* d = ::opendir("/proc/self/fd")) {
      int own = ::dirfd(d);
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        if (fd > 2 && fd != own) std::printf("fd=%d\n", fd);
      }
      ::closedir(d);
    }
    std::fflush(stdout);
    std::fprintf(stderr, "stderr-line\n");
    return 0;
  }
  return 64;
}
