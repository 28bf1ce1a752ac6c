#include "utils/hash.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/file_bytes.hpp"
#include "support/run_tool.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::utils {
namespace {

namespace fs = std::filesystem;

using test::random_text;
using test::write_file;

// The first word a coreutils-style tool prints for a file.
std::string tool_digest(const std::string& tool, const fs::path& file) {
  auto out = test::run_tool({tool, file.string()});
  EXPECT_TRUE(out.has_value()) << out.error();
  std::string text = out.value_or("");
  return text.substr(0, text.find(' '));
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

class FileDigests : public ::testing::Test {
 protected:
  test::TempHome home;
  fs::path file = home.root() / "runtime.zip";
};

// Sizes around the 256 KiB read, up to several MiB, against sha256sum.
TEST_F(FileDigests, Sha256MatchesSha256sum) {
  std::uint32_t seed = 11;
  for (std::size_t size : std::initializer_list<std::size_t>{0, 1, 262'143, 262'144, 262'145, 524'288, (3u << 20) + 7}) {
    SCOPED_TRACE(size);
    write_file(file, random_text(size, seed++));
    auto got = sha256_file(file);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, tool_digest("sha256sum", file));
  }
}

// A file cut short by another process while it is hashed gives the digest of what was read: a
// mismatch (or, cut after the end was read, a match), never an error or a crash (a BLAKE3 file
// is read mapped, where the pages past the new end fault).
TEST_F(FileDigests, AFileCutShortWhileHashedIsAnAnswer) {
  const std::string bytes = random_text(8 << 20, 77);
  write_file(file, bytes);
  const std::string b3 = "b3:" + tool_digest("b3sum", file);
  for (std::size_t cut : {std::size_t{0}, std::size_t{1} << 20, std::size_t{5} << 20}) {
    SCOPED_TRACE(cut);
    write_file(file, bytes);
    std::atomic<bool> started{false};
    std::thread cutter([&] {
      while (!started) std::this_thread::yield();
      fs::resize_file(file, cut);
    });
    started = true;
    auto got = verify_file_digest(file, b3);
    cutter.join();
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(verify_file_digest(file, b3), false);  // once cut, never a match
  }
}

TEST_F(FileDigests, EmptyFileHasTheDigestOfNothing) {
  write_file(file, "");
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(sha256_file(file), empty);
  EXPECT_EQ(verify_file_digest(file, empty), true);
}

// Every notation rule, on one file of a bit more than one read.
TEST_F(FileDigests, NotationTable) {
  write_file(file, random_text(300'001, 5));
  const std::string b3 = tool_digest("b3sum", file);
  const std::string sha256 = tool_digest("sha256sum", file);
  const std::string sha1 = tool_digest("sha1sum", file);
  ASSERT_EQ(b3.size(), 64u);
  ASSERT_EQ(sha1.size(), 40u);
  std::string wrong = sha256;
  wrong[10] = wrong[10] == '0' ? '1' : '0';

  struct Case {
    std::string expected;
    bool match;
  };
  const Case cases[] = {
      {"b3:" + b3, true},
      {"b3: " + upper(b3) + "\n", true},
      {"  \tb3:" + b3 + "  ", true},
      {"B3:" + b3, false},
      {"b3:" + sha256, false},
      {"b3:", false},
      {sha256, true},
      {"  " + upper(sha256) + " \r\n", true},
      {"\u00a0" + sha256 + "\u3000", true},  // white space beyond ASCII is trimmed too
      {wrong, false},
      {sha1, true},
      {upper(sha1), true},
      {" " + sha1 + "\n", true},
      {sha256.substr(0, 63), false},
      {sha256 + "0", false},
      {sha1.substr(0, 39), false},
      {"sha256:" + sha256, false},
      {b3, false},  // a BLAKE3 digest without its prefix is read as SHA-256
      {"", false},
      {sha256.substr(0, 62) + "\u00e9", false},  // 64 bytes, not hexadecimal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto got = verify_file_digest(file, c.expected);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.match);
  }
}

TEST_F(FileDigests, MissingPathIsNoMatchForVerifyButAnErrorForSha256) {
  const fs::path missing = home.root() / "nothing-here";
  EXPECT_EQ(verify_file_digest(missing, "b3:00"), false);
  EXPECT_EQ(verify_file_digest(missing, std::string(64, '0')), false);
  EXPECT_EQ(sha256_file(missing).error(), "No such file or directory (os error 2)");
}

// A folder can be opened but not read: a known notation reads it and fails, an unknown length
// answers false without reading.
TEST_F(FileDigests, ReadErrorsAreAnsweredAndUnknownLengthsAreNotRead) {
  const fs::path folder = home.root() / "folder";
  fs::create_directory(folder);
  const std::string is_dir = "Is a directory (os error 21)";
  EXPECT_EQ(sha256_file(folder).error(), is_dir);
  EXPECT_EQ(verify_file_digest(folder, std::string(64, 'a')).error(), is_dir);
  EXPECT_EQ(verify_file_digest(folder, std::string(40, 'a')).error(), is_dir);
  EXPECT_EQ(verify_file_digest(folder, "b3:" + std::string(64, 'a')).error(), is_dir);
  EXPECT_EQ(verify_file_digest(folder, std::string(63, 'a')), false);
  EXPECT_EQ(verify_file_digest(folder, std::string(65, 'a')), false);
}

// An existing entry that cannot be opened (a socket, refused even to root) gives the open error,
// also for a notation that could never match.
TEST_F(FileDigests, OpenErrorsComeBeforeTheNotationCheck) {
  const fs::path socket_path = home.root() / "sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string no_device = "No such device or address (os error 6)";
  EXPECT_EQ(sha256_file(socket_path).error(), no_device);
  EXPECT_EQ(verify_file_digest(socket_path, "xyz").error(), no_device);
  EXPECT_EQ(verify_file_digest(socket_path, std::string(64, '0')).error(), no_device);
  EXPECT_EQ(verify_file_digest(socket_path, "b3:" + std::string(64, '0')).error(), no_device);
  ::close(fd);
}

// Entries that would block or never end are refused at once instead of stalling the caller.
TEST_F(FileDigests, PipesAndDevicesAreRefusedWithoutWaiting) {
  const fs::path fifo = home.root() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(sha256_file(path).error(), "Not a regular file");
    EXPECT_EQ(verify_file_digest(path, std::string(64, '0')).error(), "Not a regular file");
    EXPECT_EQ(verify_file_digest(path, "b3:" + std::string(64, '0')).error(), "Not a regular file");
  }
}

TEST_F(FileDigests, LinksAreFollowed) {
  write_file(file, "content");
  const fs::path link = home.root() / "link.zip";
  fs::create_symlink(file, link);
  const auto through_link = sha256_file(link);
  const auto direct = sha256_file(file);
  ASSERT_TRUE(through_link && direct);
  EXPECT_EQ(*through_link, *direct);
  const auto verified = verify_file_digest(link, *direct);
  ASSERT_TRUE(verified);
  EXPECT_TRUE(*verified);
}

}  // namespace
}  // namespace tarvelin::utils
