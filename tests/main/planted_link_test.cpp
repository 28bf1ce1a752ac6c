// No temporary file of the launcher is ever written through a link planted at its name: for
// each kind, a link at the temporary name points at a file outside; the write must leave that
// file as it was and put a plain file with the right bytes at the target.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/clock.hpp"
#include "core/digest.hpp"
#include "core/json_record.hpp"
#include "core/safe_write.hpp"
#include "java/download.hpp"
#include "minecraft/download.hpp"
#include "minecraft/lockmod.hpp"
#include "minecraft/whitelist.hpp"
#include "support/child_process.hpp"
#include "support/release_publisher.hpp"
#include "support/settings_file.hpp"
#include "support/test_keys.hpp"
#include "support/update_launcher.hpp"
#include "utils/http_clients.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
using test::Reply;
namespace hosts = test::hosts;

const std::string kOutsideBytes = "the outside file, which no write may touch";

// Where a case writes: the temporary name the link is planted at, the target, its bytes.
struct Planted {
  // Has to be the very name the writer will use. With a wrong one the link would lie where nothing
  // is written, and the case would pass without proving anything.
  fs::path temp;
  fs::path target;
  std::string bytes;
};

// prepare runs before the link exists and run after it, so a write made in prepare would not be
// tested.
struct Case {
  std::string name;
  // Serves what the write fetches and answers the names; the run then writes.
  std::function<Planted(test::ServiceWorld&)> prepare;
  std::function<void(test::ServiceWorld&, const Planted&)> run;
};

// The bytes serve twice, as the reply body and as what the target must hold at the end. The
// temporary name is the whole target name with .tmp added: x.jar gives x.jar.tmp.
Planted served_file(test::ServiceWorld& world, const fs::path& target, const std::string& bytes) {
  world.svc.on(hosts::download, "GET", "/file", Reply::bytes(bytes));
  return {fs::path(target.string() + ".tmp"), target, bytes};
}

void download(test::ServiceWorld& world, const Planted& p) {
  auto client = utils::build_download_client();
  // A failed ASSERT leaves only this function; the test body still goes on to compare the files.
  ASSERT_TRUE(client) << client.error();
  // Digest and size come from the same bytes that are served, so verification passes and the
  // planted link is the only thing that can upset the write.
  auto got = minecraft::download_verified_file(world.svc.launcher_url(hosts::download, "/file"), p.target,
                                               digest::sha256_hex(p.bytes), p.bytes.size(), nullptr, *client, 1);
  ASSERT_TRUE(got) << got.error();
}

// The lambdas capture nothing and get the world as an argument, because the test makes a new world
// for each case.
std::vector<Case> cases() {
  return {
      {"verified game file",
       [](test::ServiceWorld& w) { return served_file(w, w.home.root() / "game" / "mods" / "x.jar", "mod bytes"); },
       download},
      {"archive download",
       [](test::ServiceWorld& w) { return served_file(w, w.home.root() / "game" / ".dl_pack.zip", "archive bytes"); },
       download},
      {"java partial file",
       [](test::ServiceWorld& w) {
         const fs::path archive = w.home.root() / "game" / "OpenJDK21U-jre.tar.gz";
         w.svc.on(hosts::download, "GET", "/jre.tar.gz", Reply::bytes("runtime archive bytes"));
         // The temporary name is asked from the java code rather than spelled out, so the link
         // follows a change in naming.
         return Planted{java::partial_file_of(archive), archive, "runtime archive bytes"};
       },
       [](test::ServiceWorld& w, const Planted& p) {
         auto got = java::download_java_archive(w.svc.launcher_url(hosts::download, "/jre.tar.gz"), std::nullopt,
                                                p.target.string(), digest::sha256_hex(p.bytes));
         ASSERT_TRUE(got) << got.error();
       }},
      {"safe write of a state file",
       [](test::ServiceWorld& w) {
         const fs::path target = w.home.root() / "game" / ".v3_hash_cache.json";
         return Planted{files::temp_path_for(target), target, R"({"files":{}})"};
       },
       [](test::ServiceWorld&, const Planted& p) {
         auto got = files::write_file_safely(p.target, p.bytes);
         ASSERT_TRUE(got) << got.error();
       }},
      {"lock mod jar",
       [](test::ServiceWorld& w) {
         const fs::path jar = w.home.root() / "game" / "mods" / minecraft::kLockJarName;
         // The jar is embedded in the launcher, so nothing needs to be served for this case.
         return Planted{fs::path(jar.string() + ".tmp"), jar, std::string(minecraft::embedded_lock_jar())};
       },
       [](test::ServiceWorld& w, const Planted&) {
         // Nothing is checked here: an install that fails shows up when the test compares the
         // target with the embedded bytes.
         minecraft::install_lock_mod(w.home.root() / "game", minecraft::server_address("play.example", 25565),
                                     [](const std::string&) {});
       }},
      {"whitelist cache",
       [](test::ServiceWorld& w) {
         const std::string body = test::signed_envelope(w.keys.whitelist(), "{}");
         w.svc.on(hosts::download, "GET", "/cloud/anticheat_whitelist.json", Reply::json(body));
         const fs::path cache = w.home.data_home() / "Tarvelin" / minecraft::kWhitelistCacheName;
         // The cache holds the envelope as received plus the time in whole seconds. The expected
         // bytes are therefore right only if the refresh reads the same time as this line.
         const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                              clock().wall_now().time_since_epoch()).count();
         return Planted{files::temp_path_for(cache), cache,
                        json::to_string(minecraft::CachedWhitelist{body, static_cast<std::uint64_t>(now)})};
       },
       [](test::ServiceWorld&, const Planted&) {
         minecraft::refresh_whitelist_blocking();
         // The refresh fills process-wide state. Emptying it keeps this case's list from reaching
         // later cases and tests.
         minecraft::WHITELIST.store(std::nullopt);
         minecraft::WHITELIST_STATUS.store(std::nullopt);
       }},
      {"self-update's new executable",
       [](test::ServiceWorld& w) {
         // A real program plays the new release, because the updater starts what it has installed
         // and the run below waits for the trace of that start.
         const std::string fresh = test::read_text(test::test_bin_dir() / "restart_recorder");
         test::publish_release(w.svc, "v7.1.0", test::signed_executable(w.keys.release(), "Tarvelin-7.1.0-linux-x86_64", fresh));
         const test::Installed at = test::install_launcher(w, "app");
         // The link lies in the install folder beside the executable, and the target is the
         // installed executable itself, which the update replaces.
         return Planted{at.folder / "Tarvelin.update.new", at.exe, fresh};
       },
       [](test::ServiceWorld&, const Planted& p) {
         // Put together again from the target path, since the value made in prepare is gone by
         // now.
         test::Installed at{p.target.parent_path(), p.target, {}};
         const test::UpdateRun run = test::run_update(at);
         ASSERT_EQ(run.exit_code, 0) << run.out;
         // The restarted release records its start; wait for it before the folder goes.
         const fs::path record = at.folder / "restart.txt";
         // Uses the real steady clock: the launcher's own clock stands still during this test, so
         // a deadline measured on it would never come.
         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
           std::this_thread::sleep_for(std::chrono::milliseconds(20));
         EXPECT_TRUE(fs::exists(record));
       }},
  };
}

TEST(PlantedLink, NoTemporaryFileIsWrittenThroughALink) {
  // A clock that stands still, so the whitelist cache's time stamp is known beforehand.
  ScopedClock still(std::make_shared<ManualClock>());
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A new home and new replies for each case, so a file left by one cannot satisfy the next.
    test::ServiceWorld world;
    const fs::path outside = world.home.root() / "outside.txt";
    { std::ofstream(outside, std::ios::binary) << kOutsideBytes; }
    const Planted planted = c.prepare(world);
    // create_symlink does not make missing parent folders, and for some targets the folder may not
    // exist yet.
    fs::create_directories(planted.temp.parent_path());
    fs::create_symlink(outside, planted.temp);

    c.run(world, planted);

    EXPECT_EQ(test::read_text(outside), kOutsideBytes);
    // symlink_status does not follow links. Plain status would report a link to the outside file
    // as a regular file and let it pass.
    EXPECT_EQ(fs::symlink_status(planted.target).type(), fs::file_type::regular);
    EXPECT_EQ(test::read_text(planted.target), planted.bytes);
    // A missing temporary name passes, and so does a plain file there; only a link fails.
    EXPECT_NE(fs::symlink_status(planted.temp).type(), fs::file_type::symlink);
  }
}

}  // namespace
}  // namespace tarvelin
