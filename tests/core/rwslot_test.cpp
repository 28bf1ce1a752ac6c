/*
 * Checks a slot that holds an optional value shared between threads. Readers get a copy through
 * read or look at the value in place through visit, while store and update change it. A writer
 * that throws poisons the slot: from then on it reads as empty and refuses changes, reporting this
 * by returning false.
 */
#include "core/rwslot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvelin {
namespace {

TEST(RwSlot, StoresReadsAndUpdates) {
  RwSlot<std::string> slot;
  EXPECT_FALSE(slot.read().has_value());
  EXPECT_TRUE(slot.store(std::string("a")));
  EXPECT_EQ(slot.read(), "a");
  // The callback gets the optional itself; it may dereference it here only because a value was
  // stored before.
  EXPECT_TRUE(slot.update([](std::optional<std::string>& v) { *v += "b"; }));
  EXPECT_EQ(slot.read(), "ab");
  EXPECT_TRUE(slot.store(std::nullopt));
  EXPECT_FALSE(slot.read().has_value());
  EXPECT_FALSE(slot.poisoned());
}

TEST(RwSlot, AFailedWriterPoisonsTheSlotForGood) {
  enum class Poison { ByThrowingUpdate, ByTestHook };
  for (Poison how : {Poison::ByThrowingUpdate, Poison::ByTestHook}) {
    RwSlot<int> slot;
    ASSERT_TRUE(slot.store(5));
    if (how == Poison::ByThrowingUpdate) {
      // The value is already 6 when the writer throws. Neither the old 5 nor this half-finished
      // change may be read afterwards.
      EXPECT_THROW(slot.update([](std::optional<int>& v) {
        *v = 6;
        throw std::runtime_error("writer failed");
      }),
                   std::runtime_error);
    } else {
      slot.poison_for_test();
    }
    EXPECT_TRUE(slot.poisoned());
    EXPECT_FALSE(slot.read().has_value()) << "a poisoned slot reads as empty";
    EXPECT_FALSE(slot.store(7)) << "a store into a poisoned slot is skipped";
    // Shows that update on a poisoned slot does not even call its function, besides returning
    // false.
    bool ran = false;
    EXPECT_FALSE(slot.update([&](std::optional<int>&) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(slot.read().has_value());
  }
}

TEST(RwSlot, ReadersNeverSeeATornValue) {
  RwSlot<std::vector<int>> slot;
  // All 100 numbers in a stored vector are equal, so two unequal neighbours in a copy would mean
  // that parts of two stores were mixed.
  slot.store(std::vector<int>(100, 0));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        auto v = slot.read();
        if (v && std::adjacent_find(v->begin(), v->end(), std::not_equal_to<>()) != v->end()) ++torn;
      }
    });
  }
  for (int i = 1; i <= 2000; ++i) slot.store(std::vector<int>(100, i));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(slot.read()->front(), 2000);
}

TEST(RwSlot, VisitSeesTheHeldValueOrNothing) {
  RwSlot<std::string> slot;
  // visit passes a null pointer when there is nothing to see. The -1 keeps that apart from a held
  // empty string, whose size is 0.
  auto size_or_minus_one = [](const std::string* held) { return held ? static_cast<int>(held->size()) : -1; };
  EXPECT_EQ(slot.visit(size_or_minus_one), -1) << "empty";
  slot.store(std::string("abc"));
  EXPECT_EQ(slot.visit(size_or_minus_one), 3);
  slot.poison_for_test();
  EXPECT_EQ(slot.visit(size_or_minus_one), -1) << "a poisoned slot visits as empty";
}

}  // namespace
}  // namespace tarvelin
