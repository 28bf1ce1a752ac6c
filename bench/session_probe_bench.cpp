// What one heartbeat's connection probe costs on a busy machine: 5,000 established loopback
// connections to the watched port (10,000 table rows, both ends) and a game holding 1,000 of
// them. Reference: iproute2's `ss -tnp state established '( dport = :PORT )'`, which answers
// the same question (who holds connections to the port) in the same run. The two run by turns
// in every round; every round's ratio, their minimum and median and the load average are
// printed at the end (SESSION_PROBE_BENCH_ROUNDS, 30 by default).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "interleaved_rounds.hpp"
#include "platform/tcp_table.hpp"

namespace {

using namespace tarvelin;

constexpr int kGameConnections = 1000;
constexpr int kOtherConnections = 4000;

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::abort();
  return fd;
}

// The listener, the game (a child holding its connections) and everyone else's connections.
struct Busy {
  int listener = -1;
  int port = 0;
  pid_t game = -1;
  std::vector<int> fds;

  Busy() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 8192) != 0) std::abort();
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
    port = ntohs(at.sin_port);

    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    game = ::fork();
    if (game == 0) {
      ::close(ready[0]);
      for (int i = 0; i < kGameConnections; ++i) connect_loopback(port);
      char byte = 1;
      (void)!::write(ready[1], &byte, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    for (int i = 0; i < kGameConnections; ++i) accept_one();
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) std::abort();
    ::close(ready[0]);
    for (int i = 0; i < kOtherConnections; ++i) {
      fds.push_back(connect_loopback(port));
      accept_one();
    }
  }
  void accept_one() {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) std::abort();
    fds.push_back(fd);
  }
  ~Busy() {
    ::kill(game, SIGKILL);
    ::waitpid(game, nullptr, 0);
    for (int fd : fds) ::close(fd);
    ::close(listener);
  }
};

Busy& busy() {
  static Busy instance;
  return instance;
}

// Each iteration is a round: our probe, then ss.
void BM_ProbeRounds(benchmark::State& state) {
  Busy& b = busy();
  bench::comparison().load_before = bench::load_average_text();
  const std::vector<platform::Ipv4Address> watched{{127, 0, 0, 1}};
  platform::PeerConnections counts;
  const std::string command = "ss -tnp state established '( dport = :" + std::to_string(b.port) + " )'";
  std::size_t lines = 0;
  for (auto _ : state) {
    const double probe = bench::seconds_of([&] {
      auto got = platform::count_peer_connections(static_cast<std::uint32_t>(b.game), watched,
                                                  static_cast<std::uint16_t>(b.port));
      if (!got) std::abort();
      counts = *got;
    });
    const double ss = bench::seconds_of([&] {
      FILE* p = ::popen(command.c_str(), "r");
      char buf[65536];
      lines = 0;
      while (std::size_t got = std::fread(buf, 1, sizeof buf, p))
        for (std::size_t i = 0; i < got; ++i) lines += buf[i] == '\n';
      if (::pclose(p) != 0) std::abort();
    });
    state.SetIterationTime(probe);
    bench::record_best("probe", probe);
    bench::record_best("ss -tnp", ss);
    bench::note_round(bench::comparison().times, probe, ss);
  }
  state.counters["game"] = counts.owner_connected ? 1 : 0;
  state.counters["foreign"] = counts.others;
  state.counters["ss lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ProbeRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(static_cast<benchmark::IterationCount>(bench::env_rounds("SESSION_PROBE_BENCH_ROUNDS", 30)));

}  // namespace

int main(int argc, char** argv) {
  return bench::run_benchmarks(argc, argv, [] {
    std::printf("\nour probe against ss -tnp:");
    bench::print_rounds("probe", "ss", bench::comparison().times, bench::comparison().load_before);
  });
}
