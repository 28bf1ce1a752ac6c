/*
 * Checks that the reported path of the running program is absolute and leads to this test binary,
 * comparing the files themselves so that a differently spelled path still matches.
 */
#include "platform/executable.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/child_process.hpp"
#include "support/paths.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::platform {
namespace {

TEST(Executable, IsTheRunningTestBinary) {
  auto path = current_executable_path();
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "tarvelin_tests");
  EXPECT_TRUE(std::filesystem::equivalent(*path, test::test_bin_dir() / "tarvelin_tests"));
}

}  // namespace
}  // namespace tarvelin::platform
