// A stand-in for the runtime's java executable, packed into test runtime archives.
//
// "-version" prints what the expected runtime prints (to standard error, as a real one does);
// another vendor's lines instead when FAKE_JAVA_VENDOR is set or a file named "fake_vendor"
// sits in the folder above bin (so an archive can carry its own vendor). Every start appends
// its arguments, one per line followed by an empty line, to the file named by FAKE_JAVA_RECORD.
// FAKE_JAVA_EXIT gives the exit code (default 0); FAKE_JAVA_SLEEP_MS a wait before exiting.
//
// Started as the game (any arguments but "-version"), it also writes one line to each output
// stream, its whole environment to the file named by FAKE_JAVA_ENV_RECORD, the text of
// FAKE_JAVA_LATEST_LOG into logs/latest.log of its working folder, waits until the file named
// by FAKE_JAVA_GAME_UNTIL exists (at most a minute), and exits with FAKE_JAVA_GAME_EXIT
// (default 0) instead of FAKE_JAVA_EXIT.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string self_dir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<std::size_t>(n));
  return p.substr(0, p.rfind('/'));
}

bool other_vendor() {
  if (std::getenv("FAKE_JAVA_VENDOR")) return true;
  std::ifstream marker(self_dir() + "/../fake_vendor");
  return marker.good();
}

}  // namespace

extern char** environ;

int run_as_game() {
  std::fputs("fake_java: standard output\n", stdout);
  std::fflush(stdout);
  std::fputs("fake_java: standard error\n", stderr);
  if (const char* record = std::getenv("FAKE_JAVA_ENV_RECORD")) {
    std::ofstream out(record);
    for (char** e = environ; e && *e; ++e) out << *e << '\n';
  }
  if (const char* latest = std::getenv("FAKE_JAVA_LATEST_LOG")) {
    std::filesystem::create_directories("logs");
    std::ofstream out("logs/latest.log");
    out << latest;
  }
  if (const char* until = std::getenv("FAKE_JAVA_GAME_UNTIL")) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(until) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (const char* code = std::getenv("FAKE_JAVA_GAME_EXIT")) return std::atoi(code);
  return 0;
}

int main(int argc, char** argv) {
  if (const char* record = std::getenv("FAKE_JAVA_RECORD")) {
    std::ofstream out(record, std::ios::app);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    out << '\n';
  }
  if (argc == 2 && std::string(argv[1]) == "-version") {
    if (other_vendor()) {
      std::fputs("java version \"21.0.11\" 2026-04-21 LTS\n"
                 "Java(TM) SE Runtime Environment (build 21.0.11+10-LTS-123)\n"
                 "Java HotSpot(TM) 64-Bit Server VM (build 21.0.11+10-LTS-123, mixed mode)\n",
                 stderr);
    } else {
      std::fputs("openjdk version \"21.0.11\" 2026-04-21 LTS\n"
                 "OpenJDK Runtime Environment Temurin-21.0.11+10 (build 21.0.11+10-LTS)\n"
                 "OpenJDK 64-Bit Server VM Temurin-21.0.11+10 (build 21.0.11+10-LTS, mixed mode, sharing)\n",
                 stderr);
    }
  }
  if (!(argc == 2 && std::string(argv[1]) == "-version")) return run_as_game();
  if (const char* ms = std::getenv("FAKE_JAVA_SLEEP_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
  if (const char* code = std::getenv("FAKE_JAVA_EXIT")) return std::atoi(code);
  return 0;
}
