/*
 * Checks that clock() answers the innermost installed clock and that time on a ManualClock passes
 * only through sleep_for and advance, without real waiting.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tarvelin {
namespace {

using namespace std::chrono_literals;

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  auto manual = std::make_shared<ManualClock>();
  auto mono = manual->now();
  auto wall = manual->wall_now();
  EXPECT_EQ(manual->now(), mono);
  manual->sleep_for(15s);
  manual->advance(200ms);
  // Sleeping counts like advancing: 15 s and 200 ms make 15200 ms on both the steady and the wall
  // reading.
  EXPECT_EQ(manual->now() - mono, 15200ms);
  EXPECT_EQ(manual->wall_now() - wall, 15200ms);
}

TEST(Clock, ScopedClockInstallsAndRestores) {
  Clock* real = &clock();
  auto manual = std::make_shared<ManualClock>();
  {
    ScopedClock scoped(manual);
    EXPECT_EQ(&clock(), manual.get());
    auto before = clock().now();
    clock().sleep_for(1h);  // returns at once
    EXPECT_EQ(clock().now() - before, 1h);
    {
      auto inner = std::make_shared<ManualClock>();
      ScopedClock nested(inner);
      EXPECT_EQ(&clock(), inner.get());
    }
    EXPECT_EQ(&clock(), manual.get());
  }
  EXPECT_EQ(&clock(), real);
  auto a = clock().now();
  clock().sleep_for(1ms);
  // A real sleep may last longer than asked, so only the lower bound holds.
  EXPECT_GE(clock().now() - a, 1ms);
}

}  // namespace
}  // namespace tarvelin
