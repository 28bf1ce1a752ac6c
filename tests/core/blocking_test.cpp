/*
 * Checks how a job's exceptions reach the caller: Background throws them again from finish(),
 * while run_blocking_job turns them into error text, with a fixed text for a thrown int.
 */
#include "core/blocking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace tarvelin::runtime {
namespace {

TEST(Background, RunsOnceAndHandsBackItsException) {
  std::atomic<int> runs{0};
  {
    Background job([&] { runs.fetch_add(1); });
    job.finish();
    // A second finish() must not run the job again, nor may the destructor after it: runs stays 1.
    job.finish();
  }
  EXPECT_EQ(runs.load(), 1);
  Background failing([] { throw std::runtime_error("walk"); });
  EXPECT_THROW(failing.finish(), std::runtime_error);
  { Background dropped([] { throw std::runtime_error("dropped"); }); }
}

TEST(RunBlockingJob, AnswersWhatTheJobThrewAsText) {
  std::atomic<int> runs{0};
  EXPECT_TRUE(run_blocking_job([&] { runs.fetch_add(1); }));
  EXPECT_EQ(runs.load(), 1);
  auto thrown = run_blocking_job([] { throw std::runtime_error("disk full"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "disk full");
  auto odd = run_blocking_job([] { throw 7; });
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "неизвестная ошибка");
}

}  // namespace
}  // namespace tarvelin::runtime
