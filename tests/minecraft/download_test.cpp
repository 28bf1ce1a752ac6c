/*
 * Drives downloads from a local service double into a temporary game folder and checks the files,
 * the byte counter, the request log and the error texts. Single files go through
 * download_verified_file, keys and the semaphore through download_file_task, and whole lists
 * through download_files. Tests with retries install a manual clock and read the pauses off it.
 * The last two suites need no service: they check the percent formula and the throttled status
 * events, which reach a StatusPort through the process-wide shell port.
 */
#include "minecraft/download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "core/digest.hpp"
#include "launcher/tuning.hpp"
#include "main/shell_port.hpp"
#include "minecraft/hash_cache.hpp"
#include "platform/files.hpp"
#include "support/child_process.hpp"
#include "support/event_log.hpp"
#include "support/service_double.hpp"
#include "support/settings_file.hpp"
#include "utils/http_clients.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
namespace hosts = test::hosts;

// Repeatable bytes that repeat only every 253 positions, out of step with power-of-two buffers, so
// a lost or shifted block changes the digest. The seed shifts the sequence: seed 1 starts with 7,
// 138, 16.
std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7) % 253);
  return s;
}

// The "launch-status" payloads the launcher sends.
class StatusPort : public test::EventLog {
 public:
  // Returns the payloads recorded so far and does not empty the list, so later calls include
  // earlier events.
  std::vector<nlohmann::json> taken() { return payloads("launch-status"); }
};

class Download : public ::testing::Test {
 protected:
  test::ServiceWorld world;
  // value() throws if the client cannot be built, which fails the test before it starts.
  http::Client client = utils::build_download_client().value();
  fs::path game = world.home.root() / "game";
  std::shared_ptr<StatusPort> port = std::make_shared<StatusPort>();

  void SetUp() override { set_shell_port(port); }
  // The port is process-wide, so it is taken out again before the next test.
  void TearDown() override { set_shell_port(nullptr); }

  std::string url(std::string_view path) { return world.svc.launcher_url(hosts::download, path); }
  void serve(const std::string& path, Reply reply) { world.svc.on(hosts::download, "GET", path, std::move(reply)); }
  std::size_t requests(std::string_view path) { return world.svc.count(hosts::download, path); }
  bool has_temp_files() {
    // The iterator would throw on a missing folder, and a download that failed early may not have
    // created it.
    if (!fs::exists(game)) return false;
    // Looks at folders as well as files, at any depth.
    for (auto& e : fs::recursive_directory_iterator(game))
      if (e.path().extension() == ".tmp") return true;
    return false;
  }
};

TEST_F(Download, ManyFilesInParallelOverSharedConnections) {
  constexpr std::size_t kFiles = 48, kParallel = 4;
  std::atomic<int> in_flight{0}, most{0};
  std::vector<FileDownload> files;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < kFiles; ++i) {
    // Sizes run from 1000 to 142000 bytes, so short and long transfers overlap.
    std::string body = pattern(1000 + i * 3000, static_cast<unsigned>(i));
    std::string key = "mods/sub" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".jar";
    // The body is captured by value because the handler runs after this iteration has ended; the
    // counters are captured by reference and outlive the downloads.
    world.svc.on(hosts::download, "GET", "/b/" + key, [&, body](const test::RecordedRequest&) {
      int now = ++in_flight;
      // Raises the maximum without a lock. A failed exchange reloads m, so the loop ends once this
      // value is stored or another thread has stored one at least as high.
      for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
      }
      // Holds each request open for a moment, otherwise short transfers might finish before a
      // second one starts.
      std::this_thread::sleep_for(15ms);
      --in_flight;
      return Reply::bytes(body);
    });
    files.push_back({key, url("/b/" + key), digest::sha256_hex(body), body.size()});
    total += body.size();
  }
  auto progress = std::make_shared<SyncProgress>(total);
  auto results = download_files(files, game, kParallel, progress, client, 3);
  // Results stand at the index of their file, whatever order the transfers finished in.
  for (std::size_t i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error();
    EXPECT_EQ(digest::sha256_hex(test::read_text(game / files[i].key)), files[i].sha256);
  }
  EXPECT_LE(most.load(), static_cast<int>(kParallel));
  // The upper bound shows that the limit is kept, and this lower bound that the downloads do
  // overlap.
  EXPECT_GE(most.load(), 2);
  EXPECT_EQ(progress->downloaded_bytes.load(), total);
  std::set<int> connections;
  // Each connection has its own remote port, so the set's size is the number of connections: at
  // most 8 for 48 requests.
  for (auto& r : world.svc.requests()) connections.insert(r.remote_port);
  EXPECT_LE(connections.size(), kParallel * 2) << "connections are reused";
  EXPECT_FALSE(has_temp_files());
}

TEST_F(Download, OneAtATimeStartsInGivenOrder) {
  std::vector<FileDownload> files;
  for (int i = 0; i < 6; ++i) {
    std::string body = "file " + std::to_string(i);
    // Keys run from f5 down to f0, so a run that sorted by name would produce the reverse order
    // and fail.
    std::string key = "f" + std::to_string(5 - i);
    serve("/o/" + key, Reply::bytes(body));
    files.push_back({key, url("/o/" + key), digest::sha256_hex(body), body.size()});
  }
  auto results = download_files(files, game, 1, std::make_shared<SyncProgress>(0), client, 1);
  for (auto& r : results) ASSERT_TRUE(r);
  auto log = world.svc.requests();
  ASSERT_EQ(log.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(log[i].path, "/o/" + files[i].key);
}

TEST_F(Download, RetriesWithGrowingPausesThenInstalls) {
  auto manual = std::make_shared<ManualClock>();
  ScopedClock scoped(manual);
  std::string body = pattern(50000, 1);
  // One failure before the body, one in the middle of it after 20000 of 50000 bytes, then the full
  // file.
  world.svc.on(hosts::download, "GET", "/r", test::in_turn({Reply::status_only(503), Reply::bytes(body).cut(20000),
                                                             Reply::bytes(body)}));
  test::write_text(game / "r.bin", "old");
  auto start = manual->now();
  auto progress = std::make_shared<SyncProgress>(body.size());
  ASSERT_TRUE(download_verified_file(url("/r"), game / "r.bin", digest::sha256_hex(body), body.size(), progress.get(), client, 3));
  // Nothing here advances the clock, so the 6 s are exactly the pauses the download took on it.
  EXPECT_EQ(manual->now() - start, 6s);  // 2 s before attempt 2, 4 s before attempt 3
  EXPECT_EQ(requests("/r"), 3u);
  EXPECT_EQ(test::read_text(game / "r.bin"), body);
  // If the cut attempt's bytes stayed in, the counter could reach 70000 instead of 50000.
  EXPECT_EQ(progress->downloaded_bytes.load(), body.size()) << "the cut attempt's bytes are taken back";
  EXPECT_FALSE(has_temp_files());
}

TEST_F(Download, StatusOtherThan200FailsEveryAttempt) {
  auto manual = std::make_shared<ManualClock>();
  ScopedClock scoped(manual);
  struct Case {
    int status;
    std::string text;
  };
  // 206 and 204 belong to the success class and must still be refused. 599 has no standard reason
  // phrase and shows the fallback text.
  for (const Case& c : {Case{404, "404 Not Found"}, Case{206, "206 Partial Content"}, Case{204, "204 No Content"},
                        Case{500, "500 Internal Server Error"}, Case{599, "599 <unknown status code>"}}) {
    std::string path = "/s" + std::to_string(c.status);
    // A 204 answer carries no body by definition, so it cannot use the text reply.
    serve(path, c.status == 204 ? Reply::status_only(204) : Reply::text("body", c.status));
    auto start = manual->now();
    // A null progress is allowed; the bytes are then simply not counted.
    auto done = download_verified_file(url(path), game / "s.bin", digest::sha256_hex("body"), 4, nullptr, client, 3);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "HTTP " + c.text + " для " + url(path));
    // The attempts are used up even for a 404, with the same pauses of 2 s and 4 s.
    EXPECT_EQ(requests(path), 3u) << c.status;
    EXPECT_EQ(manual->now() - start, 6s);
    EXPECT_FALSE(fs::exists(game / "s.bin"));
    EXPECT_FALSE(has_temp_files());
  }
}

TEST_F(Download, LiveTuningGivesAttemptsAndParallel) {
  auto manual = std::make_shared<ManualClock>();
  ScopedClock scoped(manual);
  serve("/t", Reply::status_only(503));
  struct Case {
    const char* document;
    std::size_t requests;
    std::chrono::seconds paused;
  };
  // The second number is the attempt count: one attempt has no pause, two have 2 s. The empty
  // document comes last to show that missing settings go back to three attempts and 6 s rather
  // than keeping the previous values.
  for (auto c : {Case{R"({"sync": [2, 1]})", 1, 0s}, Case{R"({"sync": [2, 2]})", 2, 2s}, Case{"{}", 3, 6s}}) {
    apply_live_settings(nlohmann::json::parse(c.document));
    world.svc.clear_log();
    auto start = manual->now();
    // This overload takes neither a parallel count nor attempts, so both come from the live
    // settings.
    auto results = download_files({{"t.bin", url("/t"), digest::sha256_hex("t"), 1}}, game, std::make_shared<SyncProgress>(1), client);
    ASSERT_FALSE(results.at(0)) << c.document;
    EXPECT_EQ(requests("/t"), c.requests) << c.document;
    EXPECT_EQ(manual->now() - start, c.paused) << c.document;
  }
}

// A temporary name that cannot be made (a folder with something inside holds it) fails the
// attempt with the creation error once the status is 200, and only then: another status is
// reported as such. The old target and the folder stay.
TEST_F(Download, TemporaryThatCannotBeMadeFailsAfterTheStatus) {
  const std::string body = pattern(50000, 3);
  serve("/m/ok", Reply::bytes(body));
  serve("/m/gone", Reply::text("gone", 404));
  struct Case {
    const char* path;
    std::string error;
  };
  // The temporary is the target's full name with ".tmp" added, in the same folder.
  const fs::path temp = game / "held.bin.tmp";
  const Case cases[] = {
      {"/m/ok", "Создание " + temp.string() + ": "},
      {"/m/gone", "HTTP 404 Not Found для " + url("/m/gone")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test::write_text(game / "held.bin", "the old file");
    // Writing a file below the temporary's name makes that name a folder that is not empty, which
    // a plain remove cannot clear away.
    test::write_text(temp / "inside", "x");
    auto progress = std::make_shared<SyncProgress>(body.size());
    auto done = download_verified_file(url(c.path), game / "held.bin", digest::sha256_hex(body), body.size(),
                                       progress.get(), client, 1);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with(c.error)) << done.error();
    EXPECT_EQ(test::read_text(game / "held.bin"), "the old file");
    EXPECT_EQ(test::read_text(temp / "inside"), "x");
    // Neither failure may leave bytes counted, although one of the answers has a body of 50000
    // bytes.
    EXPECT_EQ(progress->downloaded_bytes.load(), 0u);
  }
}

TEST_F(Download, FailuresKeepTheOldTargetAndLeaveNoTemp) {
  std::string body = pattern(300000, 2);
  struct Case {
    std::string name;
    Reply reply;
    std::string digest;
    std::string error_start;
  };
  std::vector<Case> cases;
  // The whole body arrives here, so the failure comes at the very end and all 300000 bytes have to
  // be taken back.
  cases.push_back({"wrong digest", Reply::bytes(body), digest::sha256_hex("something else"), "SHA-256 не совпал для "});
  cases.push_back({"cut mid-body", Reply::bytes(body).cut(100000), digest::sha256_hex(body), "Чтение потока "});
  // One byte beyond the allowed slack. The digest is that of the body without the extra bytes, and
  // the expected error shows that the size is judged first.
  cases.push_back({"oversize", Reply::bytes(body + std::string(kBodySlack + 1, 'x')), digest::sha256_hex(body),
                   "Размер ответа больше " + std::to_string(body.size() + kBodySlack) + " байт для "});
  int n = 0;
  for (auto& c : cases) {
    std::string path = "/f" + std::to_string(n++);
    serve(path, std::move(c.reply));
    test::write_text(game / "keep.bin", "the old file");
    auto progress = std::make_shared<SyncProgress>(body.size());
    // A start value other than zero: a failed download must subtract exactly what it added, and a
    // reset to 0 would show.
    progress->downloaded_bytes = 77;
    auto done = download_verified_file(url(path), game / "keep.bin", c.digest, body.size(), progress.get(), client, 1);
    ASSERT_FALSE(done) << c.name;
    EXPECT_TRUE(done.error().starts_with(c.error_start)) << c.name << ": " << done.error();
    EXPECT_NE(done.error().find(url(path)), std::string::npos) << done.error();
    EXPECT_EQ(test::read_text(game / "keep.bin"), "the old file") << c.name;
    EXPECT_EQ(progress->downloaded_bytes.load(), 77u) << c.name;
    EXPECT_FALSE(has_temp_files()) << c.name;
  }
}

TEST_F(Download, DigestTextsAndTheEmptyDigest) {
  std::string body = "digest me";
  serve("/d", Reply::bytes(body));
  std::string upper = digest::sha256_hex(body);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Surrounding whitespace and upper-case hex digits are accepted, so the digest is normalised
  // before it is compared.
  EXPECT_TRUE(download_verified_file(url("/d"), game / "d.bin", "  " + upper + "\n", body.size(), nullptr, client, 1));
  EXPECT_EQ(test::read_text(game / "d.bin"), body);

  // A digest of only spaces counts as none. The request count below stays at 1, so the refusal
  // comes before anything is sent.
  auto refused = download_verified_file(url("/d"), game / "e.bin", " ", body.size(), nullptr, client, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Нет SHA-256 для " + url("/d"));
  EXPECT_EQ(requests("/d"), 1u);
  EXPECT_FALSE(fs::exists(game / "e.bin"));
}

TEST_F(Download, EmptyBodyAndSendErrors) {
  serve("/empty", Reply::bytes(""));
  // The digest of an empty text is an ordinary 64-digit value and not the same as a missing
  // digest. An empty file must still be created.
  ASSERT_TRUE(download_verified_file(url("/empty"), game / "empty", digest::sha256_hex(""), 0, nullptr, client, 1));
  EXPECT_TRUE(fs::exists(game / "empty"));
  EXPECT_EQ(fs::file_size(game / "empty"), 0u);

  // Nothing accepts connections on this port, so the error comes from sending and not from a
  // status.
  std::string refused = world.svc.url(hosts::download, "/x", world.svc.refused_port());
  auto done = download_verified_file(refused, game / "x", digest::sha256_hex(""), 0, nullptr, client, 1);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("GET " + refused + ": ")) << done.error();
}

TEST_F(Download, RenameFailureStopsAtOnce) {
  std::string body = "x";
  serve("/busy", Reply::bytes(body));
  // A folder at the target's name lets the transfer and the digest check succeed, and only the
  // final rename fails.
  test::write_text(game / "busy/inside", "a folder where the file should go");
  auto done = download_verified_file(url("/busy"), game / "busy", digest::sha256_hex(body), 1, nullptr, client, 3);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Переименование " + (game / "busy.tmp").string() + " -> " +
                                       (game / "busy").string() + ": "))
      << done.error();
  // Three attempts were allowed, but a new download would not remove the folder, so one request is
  // enough. The finished temporary is still deleted.
  EXPECT_EQ(requests("/busy"), 1u);
  EXPECT_FALSE(has_temp_files());
}

TEST_F(Download, FileTaskPlacesKeysAndWrapsErrors) {
  serve("/k", Reply::bytes("k"));
  FairSemaphore semaphore(1);
  auto progress = std::make_shared<SyncProgress>(1);
  // The backslashes in the key become folders on disk, while the name shown in the progress keeps
  // them.
  ASSERT_TRUE(download_file_task({"config\\ui\\k.txt", url("/k"), digest::sha256_hex("k"), 1}, game, semaphore, progress, client, 1));
  EXPECT_EQ(test::read_text(game / "config/ui/k.txt"), "k");
  EXPECT_EQ(progress->current_file, "config\\ui\\k.txt") << "only \"/\" ends a folder in the shown name";
  // The permit is back after the task. With a single permit, one that was not returned would block
  // the next call.
  EXPECT_EQ(semaphore.available(), 1u);

  auto missing = download_file_task({"mods/none.jar", url("/none"), digest::sha256_hex("k"), 1}, game, semaphore, progress, client, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "mods/none.jar: HTTP 404 Not Found для " + url("/none"));

  // A link the player made inside the game folder must not carry a write out of it.
  fs::create_directories(world.home.root() / "elsewhere");
  fs::create_symlink(world.home.root() / "elsewhere", game / "linked");
  // A step upwards, an absolute path, a step upwards behind a harmless folder, a drive letter and
  // a way through the link. Each is refused under its own key.
  for (std::string key : {"../x.jar", "/etc/x", "a/../../x.jar", "C:/x.jar", "linked/x.jar"}) {
    auto outside = download_file_task({key, url("/k"), digest::sha256_hex("k"), 1}, game, semaphore, progress, client, 1);
    ASSERT_FALSE(outside) << key;
    EXPECT_TRUE(outside.error().starts_with(key + ": ")) << outside.error();
  }
  EXPECT_FALSE(fs::exists(world.home.root() / "x.jar"));
  EXPECT_FALSE(fs::exists(world.home.root() / "elsewhere/x.jar"));
  // Still the one request from the first download, so these keys are refused before anything is
  // fetched.
  EXPECT_EQ(world.svc.count(hosts::download, "/k"), 1u);

  // Closing comes last, because no later task could get a permit.
  semaphore.close();
  auto closed = download_file_task({"k2", url("/k"), digest::sha256_hex("k"), 1}, game, semaphore, progress, client, 1);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "k2: semaphore closed");
}

// Files of one run written one after another on one thread, a long one first: each holds
// exactly its own bytes, and a link planted at a temporary name is replaced, never written
// through, whether its target exists or not.
TEST_F(Download, TemporaryNamesAreFreshAndEachFileHoldsItsOwnBytes) {
  const fs::path outside = world.home.root() / "outside";
  fs::create_directories(outside);
  fs::create_directories(game / "mods");
  std::ofstream(outside / "victim") << "victim";
  // The first link points to an existing file that a write would overwrite. The second points to a
  // missing one that a write would create.
  fs::create_symlink(outside / "victim", game / "mods" / "long.jar.tmp");
  fs::create_symlink(outside / "new", game / "mods" / "short.jar.tmp");

  // Longer than the 256 KiB gathered for one write, so it needs several. Bytes left over from it
  // would show up in the 5-byte files that follow.
  const std::string long_body = pattern(300 * 1024, 1), short_body = "short";
  serve("/t/long.jar", Reply::bytes(long_body));
  serve("/t/short.jar", Reply::bytes(short_body));
  std::vector<FileDownload> files = {
      {"mods/long.jar", url("/t/long.jar"), digest::sha256_hex(long_body), long_body.size()},
      {"mods/short.jar", url("/t/short.jar"), digest::sha256_hex(short_body), short_body.size()},
      {"mods/again.jar", url("/t/short.jar"), digest::sha256_hex(short_body), short_body.size()},
  };
  // One at a time, so the files are written in the listed order.
  for (auto& r : download_files(files, game, 1, std::make_shared<SyncProgress>(0), client, 1)) ASSERT_TRUE(r) << r.error();

  EXPECT_EQ(test::read_text(game / "mods/long.jar"), long_body);
  EXPECT_EQ(test::read_text(game / "mods/short.jar"), short_body);
  EXPECT_EQ(test::read_text(game / "mods/again.jar"), short_body);
  // Had the link been kept as the temporary, the rename would have moved the link itself to the
  // final name.
  for (const char* name : {"long.jar", "short.jar"}) EXPECT_FALSE(fs::is_symlink(game / "mods" / name)) << name;
  EXPECT_EQ(test::read_text(outside / "victim"), "victim");
  EXPECT_FALSE(fs::exists(outside / "new"));
  EXPECT_FALSE(has_temp_files());
}

// One run into folders it makes and folders it finds: the files in new folders land whole, and
// a link already standing at a file's name in a found folder still refuses that file.
TEST_F(Download, FoldersTheRunMakesAndFoldersItFinds) {
  const fs::path outside = world.home.root() / "outside";
  fs::create_directories(outside);
  fs::create_directories(game / "old");
  // The link's target does not exist, so a write through it would create "victim" outside the game
  // folder.
  fs::create_symlink(outside / "victim", game / "old" / "link.jar");
  serve("/f", Reply::bytes("f"));
  std::vector<FileDownload> files;
  // The first key creates new/a, and the later ones find it already there, including the one
  // spelled with backslashes. A key after the refused link shows that one failure does not stop
  // the run.
  for (std::string key : {"new/a/one.jar", "new/a/two.jar", "new/three.jar", "new\\a\\four.jar", "old/link.jar",
                          "new/a/five.jar"})
    files.push_back({key, url("/f"), digest::sha256_hex("f"), 1});
  auto results = download_files(files, game, 1, std::make_shared<SyncProgress>(0), client, 1);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].key);
    if (files[i].key == "old/link.jar") {
      ASSERT_FALSE(results[i]);
      EXPECT_TRUE(results[i].error().starts_with("old/link.jar: ")) << results[i].error();
    } else {
      ASSERT_TRUE(results[i]) << results[i].error();
    }
  }
  for (const char* key : {"new/a/one.jar", "new/a/two.jar", "new/three.jar", "new/a/four.jar", "new/a/five.jar"})
    EXPECT_EQ(test::read_text(game / key), "f") << key;
  EXPECT_TRUE(fs::is_symlink(game / "old" / "link.jar"));
  // The link is neither replaced nor followed, unlike a link at a temporary name, which is
  // replaced.
  EXPECT_FALSE(fs::exists(outside / "victim"));
  EXPECT_FALSE(has_temp_files());
}

// A verified file enters the hash cache with the size and modification second the installed
// file shows to a later look-up, whether its body came in one write or in several (the bodies
// here are empty, one byte, and below, at and beyond the 256 KiB a write gathers).
TEST_F(Download, CacheEntriesMatchTheInstalledFiles) {
  // 262143, 262144 and 262145 bytes lie around one full write, and 716800 bytes need three.
  const std::size_t sizes[] = {0, 1, 256 * 1024 - 1, 256 * 1024, 256 * 1024 + 1, 700 * 1024};
  std::vector<FileDownload> files;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const std::string body = pattern(sizes[i], static_cast<unsigned>(i));
    const std::string key = "mods/c" + std::to_string(i) + ".jar";
    serve("/c/" + key, Reply::bytes(body));
    std::string digest = digest::sha256_hex(body);
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The digest is passed in upper case and padded, so the comparison at the end also shows that
    // the cache stores the plain lower-case form.
    files.push_back({key, url("/c/" + key), " " + digest + "\n", body.size()});
  }
  SharedHashCache cache;
  // Three downloads run at once and share the cache, so entries can be added from several of them.
  for (auto& r : download_files(files, game, 3, std::make_shared<SyncProgress>(0), client, 1, &cache))
    ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(cache.cache.entries.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].key);
    auto on_disk = platform::entry_info(game / files[i].key);
    ASSERT_TRUE(on_disk);
    // Entries are filed under the file's key, not its full path; at() throws if the key is
    // missing.
    const HashCacheEntry& entry = cache.cache.entries.at(files[i].key);
    EXPECT_EQ(entry.size, sizes[i]);
    EXPECT_EQ(entry.size, on_disk->size);
    EXPECT_EQ(entry.mtime, on_disk->mtime);
    EXPECT_EQ(entry.sha256, digest::sha256_hex(test::read_text(game / files[i].key)));
  }
}

TEST(SyncPercent, FormulaAndEmptyRuns) {
  struct Case {
    std::uint64_t downloaded, total;
    std::uint8_t empty, want;
  };
  // The share of the bytes is spread over 40 to 90 with the fraction dropped: 99 of 100 gives 40 +
  // 49.5, so 89. More bytes than the total stay at 90. With a total of 0 there is no share, and
  // the third value is returned as it is.
  for (auto c : {Case{0, 0, 90, 90}, Case{5, 0, 40, 40}, Case{0, 100, 90, 40}, Case{50, 100, 90, 65},
                 Case{99, 100, 90, 89}, Case{100, 100, 90, 90}, Case{500, 100, 90, 90}})
    EXPECT_EQ(sync_percent(c.downloaded, c.total, c.empty), c.want) << c.downloaded << "/" << c.total;
}

TEST(SyncEvents, DownloadEventsAreThrottledPerRun) {
  auto port = std::make_shared<StatusPort>();
  // This test has no fixture, so it sets the port itself and removes it on its last line.
  set_shell_port(port);
  auto manual = std::make_shared<ManualClock>();
  ScopedClock scoped(manual);
  SyncProgress progress(4 * 1048576);
  progress.set_status("Загрузка файлов...");
  set_current_file(progress, "a.jar");

  progress.downloaded_bytes = 1048576;
  // The window must be exceeded and not just reached: nothing is sent at 200 ms, and the event
  // goes out at 201 ms.
  manual->advance(200ms);
  emit_download_progress(progress);
  EXPECT_TRUE(port->taken().empty()) << "200 ms is still inside the window";
  manual->advance(1ms);
  emit_download_progress(progress);
  emit_download_progress(progress);  // a second chunk in the same window
  auto events = port->taken();
  ASSERT_EQ(events.size(), 1u);
  auto& e = events[0];
  EXPECT_EQ(e["status"], "Загрузка файлов...");
  // A quarter of the bytes gives 40 + 12.5, cut to 52.
  EXPECT_EQ(e["progress"], 52);
  EXPECT_DOUBLE_EQ(e["downloaded_mb"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(e["total_mb"].get<double>(), 4.0);
  // 1 MiB over the 0.201 s the clock has moved since the start.
  EXPECT_NEAR(e["speed_mb_s"].get<double>(), 1.0 / 0.201, 1e-9);
  EXPECT_EQ(e["eta_seconds"], 0);  // 3 MiB at ~4.98 MiB/s: 0.6 s, fraction dropped
  EXPECT_EQ(e["current_file"], "a.jar");

  {
    // Both locks are held by this same thread, so an emit that waited for them would hang. It must
    // send the event anyway, with a status text but without the file name.
    std::lock_guard busy(progress.status_mutex);
    std::lock_guard busy_file(progress.current_file_mutex);
    manual->advance(300ms);
    emit_download_progress(progress);
  }
  events = port->taken();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["status"], "Загрузка файлов...");
  EXPECT_FALSE(events[1].contains("current_file"));

  // No time has passed since the last event, yet this one is sent at once: named steps are not
  // held back by the window. Speed and remaining time are reported as 0 because no transfer is
  // being measured.
  emit_sync_progress(progress, "Распаковка pack.zip");
  SyncProgress empty(0);
  emit_sync_progress(empty, "Очистка устаревших файлов...");
  events = port->taken();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2]["status"], "Распаковка pack.zip");
  EXPECT_EQ(events[2]["progress"], 52);
  EXPECT_EQ(events[2]["speed_mb_s"], 0.0);
  EXPECT_EQ(events[2]["eta_seconds"], 0);
  EXPECT_FALSE(events[2].contains("current_file"));
  // With nothing to download, the named steps stand at 40, the start of the range.
  EXPECT_EQ(events[3]["progress"], 40);
  set_shell_port(nullptr);
}

}  // namespace
}  // namespace tarvelin::minecraft
