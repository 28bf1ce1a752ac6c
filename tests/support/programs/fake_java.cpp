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
// by FAKE_JAVA_GAME_UNTIL exists (at most a minute; without it, FAKE_JAVA_SLEEP_MS), and exits
// with FAKE_JAVA_GAME_EXIT (default 0) instead of FAKE_JAVA_EXIT.
// FAKE_JAVA_CONNECT=host:port[,count] opens `count` (default 1) TCP connections first and holds
// them until exit: an IPv4 literal host uses IPv4 sockets, a bracketed IPv6 one
// ("[::ffff:127.0.0.1]:25565") a dual-stack IPv6 socket, as a JVM has them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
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

// Opens the connections FAKE_JAVA_CONNECT asks for; they stay open until the process ends.
void connect_as_asked(const std::string& request) {
  std::string target = request;
  int count = 1;
  if (auto comma = target.rfind(','); comma != std::string::npos) {
    count = std::atoi(target.c_str() + comma + 1);
    target.resize(comma);
  }
  const auto colon = target.rfind(':');
  if (colon == std::string::npos) return;
  const int port = std::atoi(target.c_str() + colon + 1);
  std::string host = target.substr(0, colon);
  const bool v6 = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (v6) host = host.substr(1, host.size() - 2);
  for (int i = 0; i < count; ++i) {
    int fd = -1;
    if (v6) {
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(static_cast<std::uint16_t>(port));
      if (::inet_pton(AF_INET6, host.c_str(), &to.sin6_addr) != 1) return;
      fd = ::socket(AF_INET6, SOCK_STREAM, 0);
      int off = 0;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) std::perror("connect");
    } else {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<std::uint16_t>(port));
      if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return;
      fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) std::perror("connect");
    }
  }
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
  } else if (const char* ms = std::getenv("FAKE_JAVA_SLEEP_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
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
  if (const char* connect = std::getenv("FAKE_JAVA_CONNECT")) connect_as_asked(connect);
  if (!(argc == 2 && std::string(argv[1]) == "-version")) return run_as_game();
  if (const char* ms = std::getenv("FAKE_JAVA_SLEEP_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
  if (const char* code = std::getenv("FAKE_JAVA_EXIT")) return std::atoi(code);
  return 0;
}
