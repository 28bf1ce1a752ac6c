#include "core/crypto_library.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/child_process.hpp"
#include "support/paths.hpp"

namespace tarvelin {
namespace {

// The launcher leaves while its pool's threads may still start, use and end OpenSSL. With the
// library's own clean-up at exit such a process crashes in nearly every run; started as the
// launcher starts it, every run ends with its own exit code.
TEST(CryptoLibrary, AProcessLeavesCleanlyWhileItsThreadsStillUseIt) {
  test::ChildOptions options;
  options.argv = {(test::test_bin_dir() / "core_crypto_exit").string()};
  for (int run = 0; run < 6; ++run) {
    test::ChildProcess child(options);
    const auto code = child.wait(std::chrono::seconds(120));
    ASSERT_TRUE(code.has_value()) << "run " << run << " did not end";
    EXPECT_EQ(*code, 0) << "run " << run << ": " << child.stderr_text();
  }
}

}  // namespace
}  // namespace tarvelin
