// Logging while the disk falls behind: eight threads log as fast as they can into a sink that
// takes about 4 MB/s (a pipe drained slowly). The queued logger must keep every call short and
// drop lines instead of waiting; the reference, a plain mutex-and-write(2) logger on an equally
// slow sink, shows what waiting for the disk costs the callers.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/log_format.hpp"

namespace {

using namespace tarvelin;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr std::size_t kChunk = 4096;
constexpr auto kReaderPause = std::chrono::milliseconds(1);

// A named pipe whose reader takes 4 KiB per millisecond, standing in for a slow disk.
class SlowSink {
 public:
  explicit SlowSink(const std::string& name) {
    dir_ = std::filesystem::temp_directory_path() / ("tarvelin-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    path_ = dir_ / name;
    mkfifo(path_.c_str(), 0600);
    read_fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    reader_ = std::thread([this] {
      char buffer[kChunk];
      while (!stop_) {
        ssize_t n = read(read_fd_, buffer, sizeof buffer);
        if (n > 0) bytes_ += static_cast<std::size_t>(n);
        std::this_thread::sleep_for(kReaderPause);
      }
    });
  }
  ~SlowSink() {
    stop_ = true;
    reader_.join();
    close(read_fd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::filesystem::path dir_, path_;
  int read_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> bytes_{0};
  std::thread reader_;
};

struct Latencies {
  std::vector<std::int64_t> ns;
  void report(benchmark::State& state) {
    std::sort(ns.begin(), ns.end());
    auto at = [&](double q) { return static_cast<double>(ns[static_cast<std::size_t>(q * (ns.size() - 1))]); };
    state.counters["calls"] = static_cast<double>(ns.size());
    state.counters["p50_ns"] = at(0.50);
    state.counters["p99_ns"] = at(0.99);
    state.counters["p999_ns"] = at(0.999);
    state.counters["max_ns"] = static_cast<double>(ns.back());
  }
};

// Runs `call` `per_thread` times on each of eight threads and collects every call's duration.
template <class Call>
Latencies measure(int per_thread, Call call) {
  std::vector<std::vector<std::int64_t>> per(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      per[t].reserve(static_cast<std::size_t>(per_thread));
      std::string message;
      ready.fetch_add(1);
      while (ready.load() < kThreads) {}
      for (int i = 0; i < per_thread; ++i) {
        message = "[Bench] поток " + std::to_string(t) + ", запись " + std::to_string(i) + " из журнала";
        auto start = Clock::now();
        call(message);
        per[t].push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Latencies all;
  for (auto& v : per) all.ns.insert(all.ns.end(), v.begin(), v.end());
  return all;
}

void BM_QueuedLoggerSlowDisk(benchmark::State& state) {
  static SlowSink sink("queued.log");
  static bool started = log::start({sink.path(), "info", nullptr});
  (void)started;
  const int per_thread = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::uint64_t dropped_before = log::dropped_lines();
    Latencies latencies = measure(per_thread, [](const std::string& m) { log::info("Tarvelin::bench", m); });
    latencies.report(state);
    state.counters["dropped"] = static_cast<double>(log::dropped_lines() - dropped_before);
  }
}
BENCHMARK(BM_QueuedLoggerSlowDisk)->Arg(50'000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reference: format on the caller's thread, then write(2) under one lock, as a simple
// synchronous logger does.
void BM_DirectWriteLoggerSlowDisk(benchmark::State& state) {
  static SlowSink sink("direct.log");
  static int fd = open(sink.path().c_str(), O_WRONLY | O_APPEND);
  static std::mutex lock;
  const int per_thread = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Latencies latencies = measure(per_thread, [](const std::string& m) {
      thread_local std::string line;
      line.clear();
      log::append_line(line, std::chrono::system_clock::now(), log::Level::Info, "Tarvelin::bench", m);
      std::lock_guard guard(lock);
      for (std::size_t done = 0; done < line.size();) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    });
    latencies.report(state);
  }
}
BENCHMARK(BM_DirectWriteLoggerSlowDisk)->Arg(2'000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
