// The self-update end to end: a launcher stand-in copied into a temporary folder runs the
// real update code against a release on the service double, so "the running executable" is
// that copy, and the new release is a program that records how it was started.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/strings.hpp"
#include "launcher/config.hpp"
#include "launcher/uitext.hpp"
#include "support/child_process.hpp"
#include "support/launch_build.hpp"
#include "support/paths.hpp"
#include "support/release_publisher.hpp"
#include "support/settings_file.hpp"
#include "support/update_launcher.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
using test::Reply;
namespace hosts = test::hosts;

// The release's launcher for this system, and the Windows one beside it.
const std::string kExeName = "Tarvelin-7.1.0-linux-x86_64";
const std::string kWindowsExeName = "Tarvelin-7.1.0.exe";
const std::string kApiPath = "/repos/" + std::string(test::kMakerRepo) + "/releases/latest";

std::string file_bytes(const fs::path& path) { return test::read_text(path); }
using test::Installed;
using test::install_launcher;
using test::run_update;
using test::UpdateRun;

// The restarted release is a new process that a loaded machine may start late: the bound is
// for a hung start, not a slow one.
std::string wait_for_file(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return file_bytes(path);
}

std::string recorder_bytes() { return file_bytes(test::test_bin_dir() / "restart_recorder"); }

// A refused install: exit code 3, one FAIL line beginning with `failure`, the installed
// executable as it was and no new file beside it.
void expect_refused(const UpdateRun& run, const Installed& at, const std::string& failure) {
  EXPECT_EQ(run.exit_code, 3) << run.out;
  const auto failed = run.lines("FAIL ");
  ASSERT_EQ(failed.size(), 1u) << run.out;
  EXPECT_TRUE(failed[0].starts_with("FAIL " + failure)) << failed[0];
  EXPECT_EQ(file_bytes(at.exe), at.original);
  EXPECT_FALSE(fs::exists(at.folder / "Tarvelin.update.new"));
}

TEST(LauncherUpdate, ReplacesTheRunningExecutableAndRestartsIt) {
  test::ServiceWorld world;
  const std::string fresh = recorder_bytes();
  ASSERT_FALSE(fresh.empty());
  test::publish_release(world.svc, "v7.1.0", test::signed_executable(world.keys.release(), kExeName, fresh));
  const Installed at = install_launcher(world, "app");

  const UpdateRun run = run_update(at);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(run.lines("FAIL").empty()) << run.out;

  // The three progress steps, in order, with only status and progress.
  auto status = [](std::string_view key, int progress) {
    return cat(R"(EVENT launch-status {"status":")", ui_text_default(key), R"(","progress":)", progress, "}");
  };
  EXPECT_EQ(run.lines("EVENT "), (std::vector<std::string>{status("launch.update_download", 10),
                                                           status("launch.update_verify", 12),
                                                           status("launch.update_apply", 14)}));
  EXPECT_EQ(run.lines("LOG INFO Tarvelin: [Update] " + kExeName),
            std::vector<std::string>{"LOG INFO Tarvelin: [Update] " + kExeName + " подписан ключом release-2026-09"});

  // The signed bytes stand at the executable's path with its mode; the old one beside it.
  EXPECT_EQ(file_bytes(at.exe), fresh);
  struct stat info {};
  ASSERT_EQ(::stat(at.exe.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(file_bytes(at.folder / "Tarvelin.update.old"), at.original);
  EXPECT_FALSE(fs::exists(at.folder / "Tarvelin.update.new"));

  // The new release was started in its folder with the old process's id.
  const std::string record = wait_for_file(at.folder / "restart.txt");
  EXPECT_EQ(record, fs::canonical(at.folder).string() + "\n--updated-from=" + std::to_string(run.pid) + "\n");
}

// The launch finds the newer release with the build index, installs it and ends there: the
// launcher restarts as the new release and no game is started.
TEST(LauncherUpdate, ALaunchInstallsANewerReleaseAndEndsWithoutTheGame) {
  test::ServiceWorld world;
  const std::string fresh = recorder_bytes();
  test::publish_release(world.svc, "V7.1.0", test::signed_executable(world.keys.release(), kExeName, fresh));
  std::map<std::string, std::string> build;
  for (int i = 0; i < 46; ++i) build[cat("mods/m", i, ".jar")] = cat("file ", i);
  test::publish_launch_build(world, build);
  const fs::path game = world.home.root() / "game";
  UserConfig config = load_user_config();
  config.username = "Steve";
  config.game_dir = game;
  ASSERT_TRUE(save_user_config(config));
  const Installed at = install_launcher(world, "app");

  const UpdateRun run = run_update(at, "launch");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  auto status = [](std::string_view key, int progress) {
    return cat(R"(EVENT launch-status {"status":")", ui_text_default(key), R"(","progress":)", progress, "}");
  };
  EXPECT_EQ(run.lines("EVENT "), (std::vector<std::string>{status("launch.index", 5), status("launch.update_found", 7),
                                                           status("launch.update_download", 10),
                                                           status("launch.update_verify", 12),
                                                           status("launch.update_apply", 14)}));
  EXPECT_EQ(file_bytes(at.exe), fresh);
  const std::string record = wait_for_file(at.folder / "restart.txt");
  EXPECT_EQ(record, fs::canonical(at.folder).string() + "\n--updated-from=" + std::to_string(run.pid) + "\n");
  EXPECT_EQ(world.svc.count(hosts::gate, "/api/v1/session"), 0u);
  EXPECT_FALSE(fs::exists(game / "runtime"));
}

// Every refusal leaves the installed executable as it was and writes nothing beside it.
TEST(LauncherUpdate, RefusalsLeaveTheExecutableUntouched) {
  struct Case {
    const char* what;
    std::function<void(test::ServiceWorld&, const std::string& fresh)> publish;
    std::string failure;  // the beginning of the answered text
  };
  const auto signed_by = [](test::ServiceWorld& w, const std::string& tag, const std::string& name,
                            const std::string& served, const std::string& signed_bytes,
                            const std::string& signed_name) {
    std::vector<test::ReleaseAsset> assets{{name, served},
                                           {name + ".sig", test::release_signature(w.keys.release(), signed_name, signed_bytes)}};
    test::publish_release(w.svc, tag, assets);
  };
  const Case cases[] = {
      {"signature over other bytes",
       [&](test::ServiceWorld& w, const std::string& fresh) { signed_by(w, "v7.1.0", kExeName, fresh, "other bytes", kExeName); },
       "Подпись обновления не прошла проверку ("},
      {"signature issued for another asset",
       [&](test::ServiceWorld& w, const std::string& fresh) { signed_by(w, "v7.1.0", kExeName, fresh, fresh, "Other-7.1.0-linux-x86_64"); },
       "Подпись обновления не прошла проверку (подпись выдана для «Other-7.1.0-linux-x86_64», а скачан «Tarvelin-7.1.0-linux-x86_64»), установка отменена"},
      {"tag not a token of the name",
       [&](test::ServiceWorld& w, const std::string& fresh) { signed_by(w, "v7.1", kExeName, fresh, fresh, kExeName); },
       "Подпись обновления не прошла проверку (файл «Tarvelin-7.1.0-linux-x86_64» не относится к версии v7.1), установка отменена"},
      {"foreign host",
       [&](test::ServiceWorld& w, const std::string& fresh) {
         w.svc.on(hosts::api, "GET", "/Tarvelin-7.1.0-linux-x86_64", Reply::bytes(fresh));
         w.svc.on(hosts::github_api, "GET", kApiPath,
                  Reply::json(R"({"tag_name":"v7.1.0","assets":[{"name":"Tarvelin-7.1.0-linux-x86_64","browser_download_url":"https://api.tarvelin.test/Tarvelin-7.1.0-linux-x86_64"},)"
                              R"({"name":"Tarvelin-7.1.0-linux-x86_64.sig","browser_download_url":"https://github.test/x.sig"}]})"));
       },
       std::string(ui_text_default("update.bad_host"))},
      {"not newer",
       [&](test::ServiceWorld& w, const std::string& fresh) {
         test::publish_release(w.svc, "v7.0.0", test::signed_executable(w.keys.release(), "Tarvelin-7.0.0-linux-x86_64", fresh));
       },
       "Новее 7.0.0 версии нет"},
      {"only a Windows executable",
       [&](test::ServiceWorld& w, const std::string& fresh) {
         test::publish_release(w.svc, "v7.1.0", test::signed_executable(w.keys.release(), kWindowsExeName, fresh));
       },
       std::string(ui_text_default("update.no_asset"))},
      {"no release anywhere", [](test::ServiceWorld&, const std::string&) {},
       std::string(ui_text_default("update.no_release"))},
  };
  test::ServiceWorld world;
  const std::string fresh = recorder_bytes();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world.svc.clear_routes();
    world.svc.clear_log();
    c.publish(world, fresh);
    const Installed at = install_launcher(world, "app" + std::to_string(n++));
    const UpdateRun run = run_update(at);
    expect_refused(run, at, c.failure);
    EXPECT_FALSE(fs::exists(at.folder / "Tarvelin.update.old"));
    EXPECT_FALSE(fs::exists(at.folder / "restart.txt"));
    if (std::string_view(c.what) == "only a Windows executable") {
      // Said in the log, and nothing of the release downloaded.
      EXPECT_EQ(run.lines("LOG WARN Tarvelin: [Update] "),
                std::vector<std::string>{"LOG WARN Tarvelin: [Update] В релизе v7.1.0 нет лаунчера для этой системы "
                                         "(*-linux-x86_64): обновления для неё нет, лаунчер остаётся прежним"})
          << run.out;
      EXPECT_EQ(world.svc.count(hosts::github_objects, "/" + std::string(test::kMakerRepo) + "/v7.1.0/" + kWindowsExeName), 0u);
      EXPECT_EQ(world.svc.count(hosts::github_objects, "/" + std::string(test::kMakerRepo) + "/v7.1.0/" + kWindowsExeName + ".sig"), 0u);
    }
    if (std::string_view(c.what) == "not newer" || std::string_view(c.what) == "foreign host") {
      EXPECT_TRUE(world.svc.find(hosts::github_objects, "/" + std::string(test::kMakerRepo) + "/v7.0.0/Tarvelin-7.0.0-linux-x86_64").empty());
      EXPECT_TRUE(world.svc.find(hosts::api, "/Tarvelin-7.1.0-linux-x86_64").empty());
    }
  }
}

// A release for both systems, the Windows launcher listed first: this system's one is
// installed and the Windows one never downloaded.
TEST(LauncherUpdate, InstallsThisSystemsLauncherOfARelease) {
  test::ServiceWorld world;
  const std::string fresh = recorder_bytes();
  auto assets = test::signed_executable(world.keys.release(), kWindowsExeName, "MZ a Windows program");
  for (auto& asset : test::signed_executable(world.keys.release(), kExeName, fresh)) assets.push_back(asset);
  test::publish_release(world.svc, "v7.1.0", assets);
  const Installed at = install_launcher(world, "app");

  const UpdateRun run = run_update(at);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(file_bytes(at.exe), fresh);
  EXPECT_EQ(file_bytes(at.folder / "Tarvelin.update.old"), at.original);
  EXPECT_EQ(run.lines("LOG INFO Tarvelin: [Update] Tarvelin-7.1.0"),
            std::vector<std::string>{"LOG INFO Tarvelin: [Update] " + kExeName + " подписан ключом release-2026-09"});
  const std::string objects = "/" + std::string(test::kMakerRepo) + "/v7.1.0/";
  EXPECT_EQ(world.svc.count(hosts::github_objects, objects + kExeName), 1u);
  EXPECT_EQ(world.svc.count(hosts::github_objects, objects + kWindowsExeName), 0u);
  EXPECT_EQ(world.svc.count(hosts::github_objects, objects + kWindowsExeName + ".sig"), 0u);
  EXPECT_FALSE(wait_for_file(at.folder / "restart.txt").empty());
}

// A second install while one is downloading is refused; the first one completes alone.
TEST(LauncherUpdate, OneInstallAtATime) {
  test::ServiceWorld world;
  const std::string fresh = recorder_bytes();
  test::publish_release(world.svc, "v7.1.0", test::signed_executable(world.keys.release(), kExeName, fresh));
  // The executable's bytes arrive only after a second, so the second call meets a running install.
  const std::string object = "/" + std::string(test::kMakerRepo) + "/v7.1.0/" + kExeName;
  world.svc.on(hosts::github_objects, "GET", object, Reply::bytes(fresh).with_delay(std::chrono::milliseconds(1200)));
  const Installed at = install_launcher(world, "app");
  const UpdateRun run = run_update(at, "twice");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.lines("SECOND "), std::vector<std::string>{cat("SECOND ", ui_text_default("update.in_progress"))});
  EXPECT_EQ(world.svc.count(hosts::github_objects, object), 1u);
  EXPECT_EQ(file_bytes(at.exe), fresh);
  EXPECT_EQ(file_bytes(at.folder / "Tarvelin.update.old"), at.original);
  EXPECT_FALSE(wait_for_file(at.folder / "restart.txt").empty());
}

}  // namespace
}  // namespace tarvelin

namespace tarvelin {
namespace {

// The swap fails after the running executable has been moved aside: the roll-back puts it
// back; when the roll-back fails too, an ERROR line names both paths.
TEST(LauncherUpdate, FailedSwapRollsBack) {
  struct Case {
    const char* mode;
    bool restored;
  };
  const Case cases[] = {{"failswap", true}, {"failboth", false}};
  test::ServiceWorld world;
  const std::string fresh = recorder_bytes();
  test::publish_release(world.svc, "v7.1.0", test::signed_executable(world.keys.release(), kExeName, fresh));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const Installed at = install_launcher(world, c.mode);
    const UpdateRun run = run_update(at, c.mode);
    EXPECT_EQ(run.exit_code, 3) << run.out;
    EXPECT_EQ(run.lines("FAIL "), std::vector<std::string>{
                                      "FAIL " + ui_text_fmt("update.install_error",
                                                            {{"error", std::make_error_code(std::errc::permission_denied).message()}})});
    EXPECT_EQ(file_bytes(at.folder / "Tarvelin.update.new"), fresh);
    EXPECT_FALSE(fs::exists(at.folder / "restart.txt"));
    const auto errors = run.lines("LOG ERROR Tarvelin: ");
    if (c.restored) {
      EXPECT_EQ(file_bytes(at.exe), at.original);
      EXPECT_TRUE(errors.empty()) << run.out;
    } else {
      EXPECT_FALSE(fs::exists(at.exe));
      EXPECT_EQ(file_bytes(at.folder / "Tarvelin.update.old"), at.original);
      ASSERT_EQ(errors.size(), 1u) << run.out;
      EXPECT_NE(errors[0].find((at.folder / "Tarvelin.update.old").string()), std::string::npos) << errors[0];
      EXPECT_NE(errors[0].find(at.exe.string()), std::string::npos) << errors[0];
    }
  }
}

}  // namespace
}  // namespace tarvelin

namespace tarvelin {
namespace {

// The peak resident memory the stand-in reported as it ended, in kB.
long peak_kb(const UpdateRun& run) {
  const auto peak = run.lines("PEAK ");
  if (peak.empty()) return -1;
  return std::stol(peak.back().substr(5));
}

// The executable's body is streamed into its file, never held whole, and a body longer than
// the size the release declares is refused; the install's memory stays where a small refused
// install leaves it.
TEST(LauncherUpdate, BodyIsStreamedAndCappedAtTheDeclaredSize) {
  constexpr std::size_t kLarge = std::size_t{48} << 20;
  constexpr long kSlackKb = 16 * 1024;
  struct Case {
    const char* what;
    std::size_t served;    // bytes the asset host sends
    std::uint64_t declared;  // the release's "size"
    std::string failure;   // the beginning of the answered text
  };
  const std::string bad_signature = "Подпись обновления не прошла проверку (";
  const Case cases[] = {
      {"small body, refused by its signature", 64 * 1024, 64 * 1024, bad_signature},
      {"large body within its size, refused by its signature", kLarge, kLarge, bad_signature},
      {"body far past its declared size", kLarge, 64 * 1024, "Ошибка чтения обновления: "},
  };
  test::ServiceWorld world;
  long baseline = -1;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world.svc.clear_routes();
    const std::string served(c.served, 'x');
    test::publish_release(world.svc, "v7.1.0",
                          {{kExeName, served, c.declared},
                           {kExeName + ".sig", test::release_signature(world.keys.release(), kExeName, "other bytes")}});
    const Installed at = install_launcher(world, "big" + std::to_string(n++));
    // The address sanitizer keeps freed blocks in a quarantine, which would count as resident
    // memory held; with a small one the peak shows what the install itself holds.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const UpdateRun run = run_update(
        at, "do", {{"ASAN_OPTIONS", cat(sanitizer != nullptr ? sanitizer : "", ":quarantine_size_mb=1")}});
    expect_refused(run, at, c.failure);
    const long peak = peak_kb(run);
    ASSERT_GT(peak, 0) << run.out;
    if (baseline < 0) {
      baseline = peak;
    } else {
      EXPECT_LT(peak, baseline + kSlackKb) << "peak " << peak << " kB against " << baseline << " kB";
    }
  }
}

// The new executable reaches the disk before the running one is moved aside.
TEST(LauncherUpdate, NewExecutableIsFlushedBeforeTheSwap) {
  test::ServiceWorld world;
  const std::string fresh = recorder_bytes();
  auto assets = test::signed_executable(world.keys.release(), kExeName, fresh);
  assets[0].declared_size = fresh.size();
  test::publish_release(world.svc, "v7.1.0", assets);
  const Installed at = install_launcher(world, "app");
  const UpdateRun run = run_update(at, "order");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.lines("STEP "), (std::vector<std::string>{"STEP flush Tarvelin.update.new",
                                                          "STEP rename Tarvelin Tarvelin.update.old",
                                                          "STEP rename Tarvelin.update.new Tarvelin"}));
  EXPECT_EQ(file_bytes(at.exe), fresh);
  EXPECT_FALSE(wait_for_file(at.folder / "restart.txt").empty());
}

}  // namespace
}  // namespace tarvelin
