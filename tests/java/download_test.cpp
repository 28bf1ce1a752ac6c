/*
 * Runs the Java stage against a test service and checks which archive is chosen, how it is
 * downloaded, resumed, verified by digest and unpacked, and when the backup source is asked. The
 * fixture packs a small runtime, and each test registers replies by host and path, then runs the
 * stage. Results are judged by the requests the service saw, the files left on disk, and the
 * recorded status and log texts. Time comes from a manual clock, so pauses between attempts are
 * measured as differences of that clock. The last tests call the choice and naming functions
 * directly, without a service.
 */
#include "java/download.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include "core/build_settings.hpp"
#include "core/clock.hpp"
#include "core/digest.hpp"
#include "core/log.hpp"
#include "support/java_archive.hpp"
#include "support/settings_file.hpp"
#include "launcher/uitext_defaults.hpp"

namespace tarvelin::java {
namespace {

namespace fs = std::filesystem;
using test::Reply;
namespace hosts = test::hosts;

// Reads in binary so that archive bytes arrive unchanged. A file that cannot be opened gives an
// empty string, so comparing with non-empty text also fails when the file is missing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Packs a runtime into the scratch folder and returns its bytes. The two variants have different
// file names, so making one leaves the other in place.
std::string archive_bytes(const fs::path& scratch, bool other_vendor = false) {
  const fs::path p = scratch / (other_vendor ? "other.tar.gz" : "good.tar.gz");
  test::write_archive(p, test::ArchiveFormat::tar_gz, test::runtime_entries("jdk-21.0.11+10-jre", other_vendor));
  return slurp(p);
}

// Members are initialised in the order they are declared, and later ones use earlier ones: game
// needs world, archive needs world, sha needs archive, path needs file. Moving one above what it
// uses would read an object that does not exist yet.
class JavaStageTest : public ::testing::Test {
 protected:
  test::ServiceWorld world;
  std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
  ScopedClock installed{manual};
  fs::path game = world.home.root() / "game";
  fs::path java_dir = game / "runtime" / "jre-21";
  std::string archive = archive_bytes(world.home.root());
  std::string sha = digest::sha256_hex(archive);
  const std::string file = "java/OpenJDK21U-jre_x64_linux_hotspot_21.0.11_10.tar.gz";
  const std::string path = "/" + file;
  std::string fallback_path = java_fallback_url().substr(std::string("https://").size() + hosts::java_api.size());
  std::vector<std::pair<std::string, int>> statuses;
  std::vector<std::pair<log::Level, std::string>> lines;
  // The callback appends to lines, so it is declared after that vector and destroyed before it.
  // The message is copied because a string_view does not own its text.
  log::ScopedCapture capture{[this](log::Level level, std::string_view, std::string_view message) {
    lines.emplace_back(level, std::string(message));
  }};

  void SetUp() override { fs::create_directories(game); }

  // Without an argument the index carries the digest of the good archive. Tests that serve other
  // bytes pass the digest of those bytes when the download itself should be accepted.
  JavaIndexInfo index(std::optional<std::string> digest = std::nullopt) const {
    return {world.svc.launcher_url(hosts::download, "/"), JavaArchiveChoice{file, digest.value_or(sha)}};
  }
  // Status calls are appended in order and add up over several runs, so a test that runs twice
  // clears them in between.
  Result<fs::path> run(const std::optional<JavaIndexInfo>& idx) {
    return prepare_java_runtime(game, idx, [this](const std::string& text, std::uint8_t progress) {
      statuses.emplace_back(text, progress);
    });
  }
  // Looks for part of a message at any level, so callers can give just the fixed beginning of a
  // text that ends in variable detail.
  bool logged(std::string_view text) const {
    for (const auto& [level, line] : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  fs::path expected_binary() const { return java_dir / "jdk-21.0.11+10-jre" / "bin" / "java"; }
};

TEST_F(JavaStageTest, CleanInstallDownloadsUnpacksAndTidiesUp) {
  world.svc.on(hosts::download, "GET", path, Reply::bytes(archive));
  // This folder and the two files below are leftovers for the stage to remove.
  fs::create_directories(game / "runtime" / "java" / "bin");  // the earlier layout
  std::ofstream(game / "java.zip") << "old";
  std::ofstream(game / "java.tar.gz.part") << "old";
  auto got = run(index());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, expected_binary());
  // The marker holds the digest named by the index, which ties the unpacked runtime to the archive
  // it came from.
  EXPECT_EQ(slurp(java_dir / ".version_hash"), sha);
  const std::vector<std::pair<std::string, int>> want = {{std::string(ui_text_default("launch.java_download")), 18},
                                                         {std::string(ui_text_default("launch.java_unpack")), 30}};
  // The whole list is compared, so an extra or repeated status would fail as well: 18 while
  // downloading, then 30 while unpacking.
  EXPECT_EQ(statuses, want);
  EXPECT_FALSE(fs::exists(game / "runtime" / "java"));
  EXPECT_FALSE(fs::exists(game / "java.zip"));
  EXPECT_FALSE(fs::exists(game / "java.tar.gz.part"));
  EXPECT_FALSE(fs::exists(game / "OpenJDK21U-jre_x64_linux_hotspot_21.0.11_10.tar.gz"));
  EXPECT_FALSE(fs::exists(game / "OpenJDK21U-jre_x64_linux_hotspot_21.0.11_10.tar.part"));
  EXPECT_EQ(world.svc.count(hosts::download, path), 1u);
  EXPECT_TRUE(logged("JRE отсутствует или не прошёл валидацию, чистая установка"));

  // A second launch keeps the valid runtime and asks nothing, yet still tidies up.
  statuses.clear();
  std::ofstream(game / "java.tar.gz") << "old";
  got = run(index());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, expected_binary());
  EXPECT_TRUE(statuses.empty());
  EXPECT_FALSE(fs::exists(game / "java.tar.gz"));
  // The count covers both runs, so 1 means that the second run sent no further download request.
  EXPECT_EQ(world.svc.count(hosts::download, path), 1u);
}

TEST_F(JavaStageTest, BrokenRuntimeWithoutIndexFailsWithoutNetwork) {
  // The file is in the right place but cannot run as Java, so finding a binary is not enough to
  // accept the runtime.
  fs::create_directories(java_dir / "bin");
  std::ofstream(java_dir / "bin" / "java") << "not a program";
  auto got = run(std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ui_text_default("error.java_broken_offline"));
  // With no index there is nothing to install from, so the old files are left in place instead of
  // being cleared.
  EXPECT_TRUE(fs::exists(java_dir / "bin" / "java"));
  EXPECT_TRUE(world.svc.requests().empty());
}

TEST_F(JavaStageTest, CutDownloadResumesWithARangeRequest) {
  // Multiplying before dividing keeps the whole-number result close to 40 per cent: an archive of
  // 1000 bytes would be cut after 400, and the next request would ask for "bytes=400-".
  const std::size_t cut = archive.size() * 4 / 10;
  world.svc.on(hosts::download, "GET", path, test::in_turn({Reply::bytes(archive).cut(cut), Reply::bytes(archive)}));
  auto got = run(index());
  ASSERT_TRUE(got) << got.error();
  auto seen = world.svc.find(hosts::download, path);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].header("Range"));
  // Offsets in a Range header count from zero, so the number of bytes already held is also the
  // position of the first missing one.
  EXPECT_EQ(seen[1].header("Range"), "bytes=" + std::to_string(cut) + "-");
  EXPECT_EQ(slurp(java_dir / ".version_hash"), sha);
}

TEST_F(JavaStageTest, AnswersToARangeRequestThatDoNotContinueRestartFromZero) {
  struct Case {
    const char* what;
    Reply reply;
  };
  // Both replies carry the archive from its first byte. Appending either of them to the partial
  // file would give a file with the wrong digest.
  Case cases[] = {
      {"200 with the whole body", Reply::bytes(archive).ignoring_range()},
      {"206 from another offset",
       Reply{206, {{"Content-Type", "application/octet-stream"},
                   {"Content-Range", "bytes 0-" + std::to_string(archive.size() - 1) + "/" + std::to_string(archive.size())}},
             archive}
           .ignoring_range()},
  };
  const fs::path partial = game / "OpenJDK21U-jre_x64_linux_hotspot_21.0.11_10.tar.part";
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A valid runtime left by the previous case would end the stage before it asked for anything.
    fs::remove_all(java_dir);
    // Clearing the requests makes seen[0] the first request of this case.
    world.svc.clear_log();
    // This text is 39 bytes long, which is where the expected "bytes=39-" below comes from.
    std::ofstream(partial, std::ios::binary) << "garbage that is not the archive's start";
    // The reply is moved out of the table, so each case can be used once. The second reply is
    // there for a further request; the test does not fix how many are made.
    world.svc.on(hosts::download, "GET", path, test::in_turn({std::move(c.reply), Reply::bytes(archive)}));
    auto got = run(index());
    ASSERT_TRUE(got) << got.error();
    auto seen = world.svc.find(hosts::download, path);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].header("Range"), "bytes=39-");
    EXPECT_EQ(slurp(java_dir / ".version_hash"), sha);
    EXPECT_FALSE(fs::exists(partial));
  }
}

TEST_F(JavaStageTest, CompletePartialFileAnswered416IsCheckedAndKept) {
  const fs::path partial = game / "OpenJDK21U-jre_x64_linux_hotspot_21.0.11_10.tar.part";
  // The partial file already holds the whole archive, so the request starts at its very end and no
  // byte is left to send. The digest check then decides that the file is complete, with no second
  // request and no backup.
  std::ofstream(partial, std::ios::binary) << archive;
  world.svc.on(hosts::download, "GET", path, Reply::bytes(archive));
  auto got = run(index());
  ASSERT_TRUE(got) << got.error();
  auto seen = world.svc.find(hosts::download, path);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Range"), "bytes=" + std::to_string(archive.size()) + "-");
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(world.svc.count(hosts::java_api, fallback_path), 0u);
}

TEST_F(JavaStageTest, PrimaryFailingMovesToTheBackupAtOnce) {
  const auto start = manual->now();
  world.svc.on(hosts::download, "GET", path, Reply::status_only(404));
  world.svc.on(hosts::java_api, "GET", fallback_path, Reply::bytes(archive));
  auto got = run(index());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(world.svc.count(hosts::download, path), 1u);
  EXPECT_EQ(world.svc.count(hosts::java_api, fallback_path), 1u);
  EXPECT_TRUE(logged("Сервер Java вернул ошибку: 404 Not Found"));
  EXPECT_TRUE(logged("Используем резервный источник Java..."));
  // An answered error is not tried again: each source gets one request and the manual clock has
  // not moved.
  EXPECT_EQ(manual->now() - start, Clock::Monotonic::duration::zero());  // no pause
}

TEST_F(JavaStageTest, SendFailuresPauseOneTwoFourSecondsBeforeTheBackup) {
  const auto start = manual->now();
  JavaIndexInfo idx = index();
  // Nothing listens on this port, so the attempt fails before there is an HTTP status. That is a
  // different path from the 404 case, and the one that waits and tries again.
  idx.base_url = world.svc.url(hosts::download, "/", world.svc.refused_port());
  world.svc.on(hosts::java_api, "GET", fallback_path, Reply::bytes(archive));
  auto got = run(idx);
  ASSERT_TRUE(got) << got.error();
  // The pauses of 1, 2 and 4 seconds add up to 7, all on the manual clock, so the test itself does
  // not wait.
  EXPECT_EQ(manual->now() - start, std::chrono::seconds(7));
  EXPECT_TRUE(logged("Ошибка соединения Java (попытка 3): "));
}

TEST_F(JavaStageTest, WrongDigestIsRefusedOnBothSources) {
  // A well-formed archive with other contents: it could be unpacked, so the digest is what refuses
  // it here.
  const std::string wrong = archive_bytes(world.home.root(), true);
  world.svc.on(hosts::download, "GET", path, Reply::bytes(wrong));
  world.svc.on(hosts::java_api, "GET", fallback_path, Reply::bytes(wrong));
  auto got = run(index());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Не удалось загрузить Java даже с резервного источника");
  EXPECT_TRUE(logged("Проверка контрольной суммы Java не прошла"));
  // The refused bytes never reach unpacking, and neither the partial nor the finished file stays
  // behind to be picked up by a later run.
  EXPECT_FALSE(fs::exists(java_dir));
  EXPECT_FALSE(fs::exists(game / "OpenJDK21U-jre_x64_linux_hotspot_21.0.11_10.tar.part"));
  EXPECT_FALSE(fs::exists(game / "OpenJDK21U-jre_x64_linux_hotspot_21.0.11_10.tar.gz"));
}

// A fresh download's digest is taken while it is written; it must accept and refuse exactly
// what the check of the finished file does.
TEST_F(JavaStageTest, DigestOfAFreshDownloadFollowsTheFileCheck) {
  world.svc.on(hosts::download, "GET", path, Reply::bytes(archive));
  std::string upper = sha;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string one_off = sha;
  // Picks a digit that surely differs from the one in place: 0 becomes 1, anything else becomes 0.
  one_off[10] = one_off[10] == '0' ? '1' : '0';
  // Letter case and surrounding spaces do not matter, and a SHA-1 is accepted as well as a
  // SHA-256. A value of 50 digits fits neither length (40 or 64) and is refused instead of being
  // skipped.
  const struct {
    const char* label;
    std::string expected;
    bool accepted;
  } cases[] = {
      {"as written", sha, true},
      {"upper case, spaces around", "  " + upper + " ", true},
      {"one digit off", one_off, false},
      {"the SHA-1 of the archive", digest::sha1_hex(archive), true},
      {"a digest of no known length", sha.substr(0, 50), false},
  };
  const fs::path target = game / "OpenJDK21U-jre_x64_linux_hotspot_21.0.11_10.tar.gz";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A file kept from an accepted case would otherwise make the existence check below pass or
    // fail for the wrong reason.
    fs::remove(target);
    // No reply is registered for the backup address "/none", so it cannot turn a refused download
    // into an accepted one.
    auto got = download_java_archive(world.svc.launcher_url(hosts::download, path), world.svc.launcher_url(hosts::download, "/none"),
                                     target.string(), c.expected);
    EXPECT_EQ(bool(got), c.accepted);
    EXPECT_EQ(fs::exists(target), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(slurp(target), archive);
    }
  }
}

TEST_F(JavaStageTest, AnotherVendorsRuntimeIsRefused) {
  const std::string other = archive_bytes(world.home.root(), true);
  world.svc.on(hosts::download, "GET", path, Reply::bytes(other));
  // The index names the digest of this very archive, so the download is accepted and the refusal
  // has to come from running the unpacked Java.
  auto got = run(index(digest::sha256_hex(other)));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ui_text_default("error.java_version"));
  EXPECT_TRUE(logged("Валидация Java не прошла. Ожидалось: "));
}

TEST_F(JavaStageTest, CompleteArchiveOnDiskIsUnpackedWithoutARequest) {
  // The file has the name and digest that the index asks for. No reply is registered, so a request
  // would also show up as a failure.
  std::ofstream(game / "OpenJDK21U-jre_x64_linux_hotspot_21.0.11_10.tar.gz", std::ios::binary) << archive;
  auto got = run(index());
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(world.svc.requests().empty());
}

TEST_F(JavaStageTest, UnpackFailureIsWrappedAndKeepsTheArchive) {
  const fs::path deep = world.home.root() / "deep.tar.gz";
  // The runtime lies two folders down, where the search does not look. The digest matches, so the
  // failure arises in unpacking.
  test::write_archive(deep, test::ArchiveFormat::tar_gz, test::runtime_entries("a/b"));
  const std::string bytes = slurp(deep);
  world.svc.on(hosts::download, "GET", path, Reply::bytes(bytes));
  auto got = run(index(digest::sha256_hex(bytes)));
  ASSERT_FALSE(got);
  // The stage puts its own prefix before the text that unpacking returned.
  EXPECT_EQ(got.error(), "Ошибка распаковки Java: После распаковки не найден бинарник Java");
  EXPECT_TRUE(fs::exists(game / "OpenJDK21U-jre_x64_linux_hotspot_21.0.11_10.tar.gz"));
}

TEST(JavaArchiveChoiceTest, LiveSectionThenIndexThenBuiltIn) {
  JavaTuning tuning;
  JavaIndexInfo idx{"https://dl/", JavaArchiveChoice{"java/index.tar.gz", std::string(64, 'b')}};
  JreFile live{"java/live.tar.gz", std::string(64, 'a')};
  tuning.linux = live;
  EXPECT_EQ(choose_java_archive(tuning, &idx), (JavaArchiveChoice{live.file, live.sha256}));
  // With the live section gone, the index decides next.
  tuning.linux.reset();
  EXPECT_EQ(choose_java_archive(tuning, &idx), *idx.java);
  const auto& built = build_settings();
  // A name from the index must be a single file directly below java/. Parent steps, another folder
  // and a subfolder are all turned down, and the built-in archive is used in their place.
  for (const char* hostile : {"java/../../x.tar.gz", "java/..", "other/x.tar.gz", "java/a/b.zip"}) {
    SCOPED_TRACE(hostile);
    JavaIndexInfo bad{"https://dl/", JavaArchiveChoice{hostile, std::string(64, 'b')}};
    EXPECT_EQ(choose_java_archive(tuning, &bad).file, "java/" + built.builtin_jre_archive);
  }
  idx.java.reset();
  EXPECT_EQ(choose_java_archive(tuning, &idx), (JavaArchiveChoice{"java/" + built.builtin_jre_archive, built.builtin_jre_sha256}));
  // A missing index is allowed and ends at the built-in archive, just like an index without a Java
  // entry.
  EXPECT_EQ(choose_java_archive(tuning, nullptr).file, "java/" + built.builtin_jre_archive);
}

TEST(JavaArchiveChoiceTest, PartialFileNames) {
  // Just the last extension is replaced, so name.tar.gz becomes name.tar.part. A name without an
  // extension gets .part added.
  EXPECT_EQ(partial_file_of("/g/name.zip"), fs::path("/g/name.part"));
  EXPECT_EQ(partial_file_of("/g/name.tar.gz"), fs::path("/g/name.tar.part"));
  EXPECT_EQ(partial_file_of("/g/name"), fs::path("/g/name.part"));
}

TEST(JavaArchiveChoiceTest, FallbackAsksForThePinnedRelease) {
  // The plus sign of the version is written as %2B in the path.
  EXPECT_EQ(BuildSettings{}.java_fallback_path, "/v3/binary/version/jdk-21.0.11%2B10/linux/x64/jre/hotspot/normal/eclipse");
}

}  // namespace
}  // namespace tarvelin::java
