#include "main/last_error.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace tarvelin {
namespace {

// Sends standard error to a file while alive.
class StderrToFile {
 public:
  explicit StderrToFile(const std::filesystem::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = dup(2);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrToFile() { restore(); }
  std::string text() {
    restore();
    return test::read_text(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

// The slot is process-wide; each test runs in its own process under ctest, but the cases
// below also hold when run together, since they only look at what they stored.
TEST(LastError, StoresTheLatestTextAndWritesEachToStderr) {
  test::TempHome home;
  StderrToFile capture(home.root() / "stderr");
  set_last_error("first failure");
  set_last_error("второй сбой");
  EXPECT_EQ(last_error(), "второй сбой");
  set_last_error("");
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(capture.text(), "[ERROR] first failure\n[ERROR] второй сбой\n[ERROR] \n");
}

TEST(LastError, PoisonedSlotKeepsOldValueButStillWritesTheLine) {
  test::TempHome home;
  StderrToFile capture(home.root() / "stderr");
  set_last_error("kept");
  LAST_ERROR.poison_for_test();
  set_last_error("dropped");
  EXPECT_EQ(capture.text(), "[ERROR] kept\n[ERROR] dropped\n");
  EXPECT_EQ(last_error(), "");  // a poisoned slot reads as empty
}

TEST(LastError, EmptyBeforeAnyStore) {
  if (LAST_ERROR.read() || LAST_ERROR.poisoned()) GTEST_SKIP() << "an earlier test in this process used the slot";
  EXPECT_EQ(last_error(), "");
}

}  // namespace
}  // namespace tarvelin
