#include "core/log_queue.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tarvelin::log {
namespace {

TEST(LineQueue, FullQueueRefusesAndKeepsTheLine) {
  LineQueue queue(3);
  for (int i = 0; i < 3; ++i) {
    std::string line = "line " + std::to_string(i);
    ASSERT_TRUE(queue.try_push(line));
    EXPECT_TRUE(line.empty());
  }
  std::string extra = "dropped";
  EXPECT_FALSE(queue.try_push(extra));
  EXPECT_EQ(extra, "dropped");

  std::string out;
  ASSERT_TRUE(queue.try_pop(out));
  EXPECT_EQ(out, "line 0");
  out.clear();
  EXPECT_TRUE(queue.try_push(extra));  // one slot free again, across the wrap-around
  for (const char* expected : {"line 1", "line 2", "dropped"}) {
    ASSERT_TRUE(queue.try_pop(out));
    EXPECT_EQ(out, expected);
    out.clear();
  }
  EXPECT_FALSE(queue.try_pop(out));
}

TEST(LineQueue, ManyProducersLoseNothingAndKeepEachOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 20000;
  LineQueue queue(1024);
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&queue, t] {
      std::string line;
      for (int i = 0; i < kPerThread;) {
        line = std::to_string(t) + ":" + std::to_string(i);
        if (queue.try_push(line)) ++i;
        else std::this_thread::yield();
      }
    });
  }
  std::vector<int> next(kThreads, 0);
  std::string out;
  for (int taken = 0; taken < kThreads * kPerThread;) {
    if (!queue.try_pop(out)) continue;
    auto colon = out.find(':');
    int t = std::stoi(out.substr(0, colon));
    int i = std::stoi(out.substr(colon + 1));
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
    ++taken;
    out.clear();
  }
  for (auto& p : producers) p.join();
  EXPECT_FALSE(queue.try_pop(out));
  EXPECT_EQ(queue.pushed(), static_cast<std::uint64_t>(kThreads * kPerThread));
}

// Resident memory of this process ("VmRSS"), in bytes.
std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word != "VmRSS:") continue;
    std::size_t kib = 0;
    status >> kib;
    return kib * 1024;
  }
  return 0;
}

// The storage is reserved up front, but a slot's pages are only touched when a line reaches it:
// a big queue that has carried a few lines costs the process next to nothing.
TEST(LineQueue, ABigQueueTouchesOnlyTheSlotsItUsed) {
  constexpr std::size_t kSlots = 1'000'000;  // about 48 MB of slots
  const std::size_t before = resident_bytes();
  LineQueue queue(kSlots);
  std::string out;
  for (int i = 0; i < 100; ++i) {
    std::string line = "line " + std::to_string(i);
    ASSERT_TRUE(queue.try_push(line));
    ASSERT_TRUE(queue.try_pop(out));
    EXPECT_EQ(out, "line " + std::to_string(i));
    out.clear();
  }
  const std::size_t after = resident_bytes();
  EXPECT_LT(after, before + 8 * 1024 * 1024) << "before " << before << ", after " << after;
  EXPECT_EQ(queue.capacity(), kSlots);
}

}  // namespace
}  // namespace tarvelin::log
