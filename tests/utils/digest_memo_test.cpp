// Remembered digests: reused only for the very file they were computed over.
#include "utils/digest_memo.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"

namespace tarvelin::utils {
namespace {

namespace fs = std::filesystem;

// Bytes this process has read through read(2) so far.
std::uint64_t bytes_read_so_far() {
  // Linux lists this process's counters here as "name: number" pairs. rchar also grows when data
  // comes from the page cache, so reading a cached file again still shows.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  // Reached when the counter can't be read. Every reading would then be 0.
  return 0;
}

// Sets access and modification time alike. The change time can't be chosen this way: the kernel
// moves it to the present on each such call.
void set_mtime(const fs::path& file, const struct timespec& when) {
  const struct timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

struct timespec mtime_of(const fs::path& file) {
  // A fatal ASSERT needs a function that returns void, so this helper, which returns a value, uses
  // EXPECT.
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_mtim;
}

// Remembered digests belong to the process, not to a test. They are dropped before and after each
// one, so no test finds digests left by another.
class DigestMemo : public ::testing::Test {
 protected:
  DigestMemo() { forget_remembered_digests(); }
  ~DigestMemo() override { forget_remembered_digests(); }
  test::TempHome home;
};

TEST_F(DigestMemo, UnchangedFileIsNotReadAgain) {
  const fs::path file = home.root() / "big.jar";
  const std::string content(8 << 20, 'b');
  test::write_text(file, content);
  ASSERT_EQ(sha256_file_remembered(file), test::sha256_hex(content));
  const std::uint64_t before = bytes_read_so_far();
  ASSERT_EQ(sha256_file_remembered(file), test::sha256_hex(content));
  // Hashing the file again would read all 8 MiB. The limit of 2 MiB leaves room for small reads,
  // such as those of the counter file itself.
  EXPECT_LT(bytes_read_so_far() - before, content.size() / 4);
}

TEST_F(DigestMemo, AnyChangeIsSeenEvenWithSizeAndTimeKept) {
  const fs::path file = home.root() / "mod.jar";
  test::write_text(file, "aaaa");
  ASSERT_EQ(sha256_file_remembered(file), test::sha256_hex("aaaa"));
  // Taken before the rewrite, so that both later contents can be given exactly this time.
  const auto when = mtime_of(file);

  test::write_text(file, "bbbb");  // same inode, same size, time set back
  set_mtime(file, when);
  // Inode, size and modification time all match the remembered file, so comparing only those would
  // return the digest of "aaaa". The change time still differs.
  EXPECT_EQ(sha256_file_remembered(file), test::sha256_hex("bbbb"));

  const fs::path other = home.root() / "other.jar";
  test::write_text(other, "cccc");
  set_mtime(other, when);
  fs::rename(other, file);  // another inode under the same name
  EXPECT_EQ(sha256_file_remembered(file), test::sha256_hex("cccc"));
}

TEST_F(DigestMemo, RecordingAlwaysReadsAndFeedsLaterLookups) {
  const fs::path file = home.root() / "synced.jar";
  const std::string content(4 << 20, 's');
  test::write_text(file, content);
  std::uint64_t before = bytes_read_so_far();
  ASSERT_EQ(sha256_file_recording(file), test::sha256_hex(content));
  // The second call must read again although the first has just recorded the digest; the total
  // below, 2 * 4 MiB, depends on it.
  ASSERT_EQ(sha256_file_recording(file), test::sha256_hex(content));
  EXPECT_GE(bytes_read_so_far() - before, 2 * content.size());
  before = bytes_read_so_far();
  ASSERT_EQ(sha256_file_remembered(file), test::sha256_hex(content));
  EXPECT_LT(bytes_read_so_far() - before, content.size() / 4);
}

// A recorder of a run over many files reads every one, answers its digest in place and hands
// what it found on in groups: the files of its last, unfinished group once it goes.
TEST_F(DigestMemo, ARecorderReadsEveryFileAndFeedsLaterLookups) {
  std::vector<std::pair<fs::path, std::string>> files;
  for (int i = 0; i < 300; ++i) {
    // The number at the end keeps contents apart: files 0 and 26 both consist of 'a' but end in
    // "0" and "26". A digest handed to the wrong file would therefore show.
    files.emplace_back(home.root() / ("f" + std::to_string(i) + ".jar"), std::string(16 << 10, static_cast<char>('a' + i % 26)) + std::to_string(i));
    test::write_text(files.back().first, files.back().second);
  }
  std::uint64_t before = bytes_read_so_far();
  {
    // The block ends the recorder's life before the lookups below. Digests of its unfinished group
    // are handed on only then.
    DigestRecorder recorder;
    for (const auto& [file, content] : files) {
      std::array<char, 64> digest{};
      ASSERT_TRUE(recorder.read(file.c_str(), digest)) << file;
      // The digest is 64 hex characters with no terminating zero, so the string is built with an
      // explicit length.
      EXPECT_EQ(std::string(digest.data(), digest.size()), test::sha256_hex(content)) << file;
    }
    std::array<char, 64> untouched{};
    EXPECT_FALSE(recorder.read((home.root() / "missing").c_str(), untouched));
    const fs::path fifo = home.root() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody writes to this pipe. A plain blocking open would wait here forever, so the refusal
    // must come without waiting for a writer.
    auto pipe = recorder.read(fifo.c_str(), untouched);
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error(), "Not a regular file");

    // By name in an open folder: the file itself is read, a link there is not followed.
    auto folder = platform::open_folder(home.root());
    ASSERT_TRUE(folder);
    std::array<char, 64> digest{};
    ASSERT_TRUE(recorder.read_at(*folder, "f7.jar", digest));
    EXPECT_EQ(std::string(digest.data(), digest.size()), test::sha256_hex(files[7].second));
    // The link's target was read successfully just above, so the refusal below is due to the link
    // itself.
    fs::create_symlink(files[7].first, home.root() / "link.jar");
    EXPECT_FALSE(recorder.read_at(*folder, "link.jar", untouched));
    EXPECT_FALSE(recorder.read_at(*folder, "missing.jar", untouched));
  }
  EXPECT_GE(bytes_read_so_far() - before, files.size() * (16 << 10));
  before = bytes_read_so_far();
  for (const auto& [file, content] : files) ASSERT_EQ(sha256_file_remembered(file), test::sha256_hex(content)) << file;
  // A quarter of 300 * 16 KiB is 1228800 bytes, about 75 files. If more than that many digests
  // were missing, reading the files again would exceed it.
  EXPECT_LT(bytes_read_so_far() - before, files.size() * (16 << 10) / 4);
}

TEST_F(DigestMemo, PipesAndMissingFilesAreErrors) {
  const fs::path fifo = home.root() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The remembering lookup must refuse a pipe with the same text as the recorder, and likewise
  // without waiting for a writer.
  auto pipe = sha256_file_remembered(fifo);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error(), "Not a regular file");
  EXPECT_FALSE(sha256_file_remembered(home.root() / "missing"));
}

}  // namespace
}  // namespace tarvelin::utils
