#include "core/log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/test_log.hpp"

namespace tarvelin::log {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Log, ThreadsWriteWholeLinesInQueueOrder) {
  const auto& file = test::started_test_log();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        info("Tarvelin::core::log_test", "[Test] thread " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(flush(std::chrono::seconds(10)));
  ASSERT_EQ(dropped_lines(), 0u);

  const std::string text = test::read_text(file);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  ASSERT_TRUE(text.ends_with('\n'));
  const std::regex form(
      R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z  INFO Tarvelin::core::log_test: \[Test\] thread ([0-9]+) line ([0-9]+)$)");
  std::vector<int> next(kThreads, 0);
  int matched = 0;
  for (const std::string& line : lines_of(text)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);
    ++matched;
  }
  EXPECT_EQ(matched, kThreads * kPerThread);
}

TEST(Log, FilterAppliesToRecordsAndForwardedRecords) {
  const auto& file = test::started_test_log();  // filter "debug"
  debug("Tarvelin::core::log_test", "kept debug");
  record(Level::Trace, "Tarvelin::core::log_test", "dropped trace");
  forward(Level::Debug, "GLib-GIO", "kept forwarded");
  forward(Level::Trace, "GLib-GIO", "dropped forwarded");
  EXPECT_TRUE(enabled(Level::Debug, "anything"));
  EXPECT_FALSE(enabled(Level::Trace, "anything"));
  EXPECT_EQ(max_level(), Level::Debug);
  ASSERT_TRUE(flush(std::chrono::seconds(5)));
  const std::string text = test::read_text(file);
  EXPECT_NE(text.find("DEBUG Tarvelin::core::log_test: kept debug\n"), std::string::npos);
  EXPECT_NE(text.find("DEBUG GLib-GIO: kept forwarded\n"), std::string::npos);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST(Log, CaptureSeesEveryRecordWhateverTheFilter) {
  std::vector<std::string> seen;
  {
    ScopedCapture capture([&](Level level, std::string_view target, std::string_view message) {
      seen.push_back(std::to_string(static_cast<int>(level)) + " " + std::string(target) + " " + std::string(message));
    });
    EXPECT_TRUE(enabled(Level::Trace, "Tarvelin"));
    record(Level::Trace, "Tarvelin", "fine detail");  // logging not started in this process
    warn("Tarvelin::utils::mirrors", "[Mirrors] нет ответа");
  }
  info("Tarvelin", "after the capture");
  EXPECT_EQ(seen, (std::vector<std::string>{"5 Tarvelin fine detail", "2 Tarvelin::utils::mirrors [Mirrors] нет ответа"}));
}

// The writer is stuck on a sink that takes nothing more (a pipe nobody reads): callers must
// still return at once, the queue fills to its capacity and every further line is dropped and
// counted. Runs in a fresh child process, since logging starts only once per process.
void log_into_a_stuck_sink() {
  alarm(60);  // a caller that blocks would otherwise hang the test
  std::string dir = (std::filesystem::temp_directory_path() / "tarvelin-stuck-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::exit(2);
  std::string fifo = dir + "/launcher.log";
  mkfifo(fifo.c_str(), 0600);
  int hold = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // a reader that never reads
  std::ostringstream diagnostics;
  if (!start({fifo, "info", &diagnostics})) std::exit(3);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 60'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kPerThread; ++i) info("Tarvelin", "[Test] a line that waits for a stuck disk");
    });
  }
  for (auto& thread : threads) thread.join();
  // What the pipe took before it filled up has left the queue; the rest stays or is dropped.
  std::uint64_t dropped = dropped_lines();
  std::uint64_t total = kThreads * kPerThread;
  std::uint64_t in_pipe = 65536 / 60 + 1;  // at most one pipe buffer of ~60-byte lines
  std::cerr << "dropped " << dropped << " of " << total << "\n";
  bool ok = dropped > 0 && dropped <= total - kQueueCapacity && dropped + kQueueCapacity + in_pipe + 2048 >= total;
  std::filesystem::remove_all(dir);
  (void)hold;  // kept open: without a reader the stuck writer would get SIGPIPE
  std::exit(ok ? 0 : 1);
}

TEST(LogDeathTest, FullQueueDropsAndCountsWithoutWaiting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(log_into_a_stuck_sink(), ::testing::ExitedWithCode(0), "dropped [0-9]+ of 240000");
}

}  // namespace
}  // namespace tarvelin::log
