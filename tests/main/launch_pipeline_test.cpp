// The launch pipeline against the service double (main/launch_world.hpp), with the gate and
// the anticheat as fakes that note what was asked of them: the stages in order, each branch of
// the build index, the forced verification, the update path, the switches and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/build_settings.hpp"
#include "core/digest.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "launcher/config.hpp"
#include "launcher/tuning.hpp"
#include "launcher/uitext_defaults.hpp"
#include "minecraft/migrate.hpp"
#include "main/last_error.hpp"
#include "main/launch.hpp"
#include "main/launch_support.hpp"
#include "main/launch_world.hpp"
#include "minecraft/index.hpp"
#include "minecraft/jvm_options.hpp"
#include "minecraft/lockmod.hpp"
#include "minecraft/vanilla_libraries.hpp"
#include "support/launch_build.hpp"
#include "support/log_lines.hpp"
#include "support/release_publisher.hpp"
#include "support/scoped_tuning.hpp"
#include "support/settings_file.hpp"
#include "support/telemetry_receiver.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
namespace hosts = test::hosts;
using test::Reply;
using test::wait_until;
using nlohmann::ordered_json;

// A file that cannot be read gives an empty string, so callers can poll for content before the
// file exists.
std::string read_text(const fs::path& path) {
  auto text = files::read_file(path);
  return text ? *text : std::string();
}

// The last argument block fake_java recorded that was not a "-version" run.
std::vector<std::string> game_argv(const fs::path& record) {
  std::istringstream in(read_text(record));
  // Starts with one open block so that the first line has a place to go. Each empty line opens
  // another, so a trailing one leaves an empty block, which the search below skips.
  std::vector<std::vector<std::string>> blocks(1);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) blocks.emplace_back();
    else blocks.back().push_back(line);
  }
  // Searched from the end because the Java check may have recorded "-version" runs, and an earlier
  // launch its own block.
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
    if (!it->empty() && *it != std::vector<std::string>{"-version"}) return *it;
  // Nothing recorded yet; the caller polls until this is no longer empty.
  return {};
}

std::vector<std::string> golden_lines(const fs::path& file, const fs::path& game) {
  std::istringstream in(read_text(file));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    // The search restarts at the beginning after each replacement, so a line may hold the
    // placeholder several times. It ends only because the game path itself does not contain
    // "{game}".
    for (auto at = line.find("{game}"); at != std::string::npos; at = line.find("{game}"))
      line.replace(at, 6, game.string());
    out.push_back(line);
  }
  return out;
}

using LaunchWorldTest = test::LaunchWorld;

// Follows one launch from an empty home to the clean-up after a crash: a second click during the
// gate stage, the order of statuses and service calls, the files in place while the game runs, and
// then what the exit removes, revokes and reports.
TEST_F(LaunchWorldTest, FreshHomeInstallsStartsWatchesAndCleansUp) {
  // Both variables have to be set before the launch, since the fake game inherits them. The exit
  // code 1 is what makes the closing event report a crash.
  test::ScopedEnv exit_code("FAKE_JAVA_GAME_EXIT", "1");
  test::ScopedEnv latest("FAKE_JAVA_LATEST_LOG", "the game's last words");
  // The permission request holds the first launch until a second click has been answered.
  std::promise<void> clicked_again;
  // The launch asks for a session twice, so the handler waits on this twice. Once the promise is
  // set, the second wait returns at once.
  std::shared_future<void> may_go = clicked_again.get_future().share();
  std::atomic<bool> in_gate{false};
  // Copied before the handler is replaced; a reference would make the replacement call itself. The
  // original also records the "session Steve" notes checked below.
  auto granted = state.services().request_session;
  state.services().request_session = [&, granted, may_go](const std::string& nick, const std::string& hwid) {
    in_gate = true;
    may_go.wait();
    return granted(nick, hwid);
  };
  // What the heartbeat was handed; `started` is set once the other fields are written.
  struct Beat {
    // The starting values differ from the expected ones, so a heartbeat that was never started
    // cannot pass the checks.
    bool alive = false;
    std::uint16_t port = 99;
    std::size_t addresses = 99;
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
  };
  // Shared with the handler, so the record lives on while the heartbeat still writes to it.
  auto beat = std::make_shared<Beat>();
  state.services().run_gate_heartbeat = [beat](std::shared_ptr<GameLife> life, std::vector<LaunchIpv4> addresses,
                                               std::uint16_t port, std::string, std::uint32_t) {
    beat->alive = life->alive.load();
    beat->port = port;
    beat->addresses = addresses.size();
    // The plain fields above may be read by the test only after it has seen this atomic store,
    // hence it comes last.
    beat->started = true;
    while (life->alive.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    beat->ended = true;
  };

  // Needs a thread of its own, because this launch stays blocked in the gate until the test thread
  // has tried the second one.
  auto first = std::async(std::launch::async, [] { return start_game(); });
  // Once the handler has been entered, the first launch is surely under way, so the second click
  // below cannot win the race.
  ASSERT_TRUE(wait_until([&] { return in_gate.load(); }));
  auto second = start_game();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Запуск уже идёт, дождитесь его окончания.");
  clicked_again.set_value();
  auto launched = first.get();
  ASSERT_TRUE(launched) << launched.error();
  // The in-progress flag must be down as soon as start_game returns, although the game itself is
  // still running.
  EXPECT_FALSE(LAUNCH_IN_PROGRESS.load());

  // The pipeline's own statuses, in order, among those of the stages.
  const std::vector<std::string> own = {"Получение дерева файлов сервера...@5", "Авторизация на сервере...@8",
                                        "Проверка Java (Temurin 21)...@15", "Синхронизация файлов...@55",
                                        "Проверка ванильных библиотек...@90", "Подготовка запуска...@92",
                                        "Запуск Minecraft...@100"};
  auto shown = statuses();
  std::vector<std::string> pipeline;
  // Keeps every occurrence in the order sent, so a missing, repeated or swapped status makes the
  // comparison fail.
  for (auto& s : shown)
    if (std::find(own.begin(), own.end(), s) != own.end()) pipeline.push_back(s);
  EXPECT_EQ(pipeline, own);
  EXPECT_EQ(shown.back(), "Запуск Minecraft...@100");
  // A fresh home has no runtime, so the Java stage has to download one and report it with a status
  // of its own.
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Загрузка Java (Temurin 21.0.11)...@18"), shown.end());
  // What the launch asked of its services; a slow test thread may already see the watch's
  // rescans of the running game behind them.
  const auto launch_notes = [&] {
    // Only rescans at the tail are dropped. "scan Steve 0" is the launch's own scan and stays, and
    // an unexpected rescan between the launch's calls would still be seen.
    auto all = noted();
    while (!all.empty() && all.back().starts_with("scan Steve ") && all.back() != "scan Steve 0") all.pop_back();
    return all;
  };
  // The session is requested once before the whitelist and again after the scan, just ahead of the
  // start.
  EXPECT_EQ(launch_notes(), (std::vector<std::string>{"session Steve", "whitelist", "scan Steve 0", "session Steve"}));

  // While the game runs.
  const std::uint32_t pid = GAME_PID.load();
  ASSERT_NE(pid, 0u);
  ASSERT_TRUE(wait_until([&] { return beat->started.load(); }));
  EXPECT_EQ(beat->port, 0u);
  EXPECT_TRUE(beat->alive);
  EXPECT_EQ(beat->addresses, 0u);
  EXPECT_EQ(read_text(game / "mods/tarvelin_lock.jar"), minecraft::embedded_lock_jar());
  // The lock settings and the server list must both carry this same address.
  const std::string address = build_settings().game_server_host + ":25565";
  EXPECT_EQ(read_text(game / "config/tarvelin_lock.json"),
            minecraft::lock_settings_text({address, true, "Tarvelin Minecraft Server"}));
  EXPECT_EQ(read_text(game / "servers.dat"), *minecraft::server_list_document(address));
  EXPECT_TRUE(fs::exists(game / ".v3_migrated"));
  EXPECT_EQ(read_text(game / "libraries/org/example/lib/1.0/lib-1.0.jar"), "the vanilla library");
  // The first launch is over by now, so this refusal comes from the running game and has a text
  // different from the one for a launch in progress.
  auto again = start_game();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Игра уже запущена. Закройте её, прежде чем запускать снова.");

  // The game's whole command line, argument for argument, against the recorded list.
  ASSERT_TRUE(wait_until([&] { return !game_argv(argv_record).empty(); })) << "the game records its arguments at start";
  const auto argv = game_argv(argv_record);
  // Compares order and count as well as content, so any change to the launch arguments has to be
  // made in the recorded list too, with "{game}" standing for the folder.
  EXPECT_EQ(argv, golden_lines(fs::path(TARVELIN_SOURCE_DIR) / "tests/main/golden/launch_argv.txt", game));

  // The game crashes.
  std::ofstream(release).put('x');
  // The byte written to the release file lets the fake game exit; the temporary stream is closed
  // at the end of its statement. The exit is noticed on another thread, hence the polling.
  ASSERT_TRUE(wait_until([&] { return !events->texts("game-closed").empty(); }));
  EXPECT_EQ(events->texts("game-closed"), (std::vector<std::string>{R"({"crashed":true,"exit_code":1})"}));
  // The heartbeat loop ends only when life->alive turns false, so this shows that the exit was
  // passed on to it.
  EXPECT_TRUE(wait_until([&] { return beat->ended.load(); }));
  EXPECT_TRUE(wait_until([&] { return !noted().empty() && noted().back() == "revoke Steve"; }));
  const auto notes = noted();
  // The wait above only shows that a revocation came last; this rules out a second one.
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "revoke Steve"), 1);
  // From here nothing is polled: the lock files must be gone, the pid reset and the log complete
  // by the time the revocation has been noted.
  EXPECT_FALSE(fs::exists(game / "mods/tarvelin_lock.jar"));
  EXPECT_FALSE(fs::exists(game / "config/tarvelin_lock.json"));
  EXPECT_EQ(GAME_PID.load(), 0u);
  EXPECT_EQ(read_text(game / kGameLogName), "fake_java: standard output\nfake_java: standard error\n");

  // Waits for the start line, the exit line and the crash report, which are looked for below in
  // whatever order they arrived.
  ASSERT_TRUE(inbox->wait_for(3));
  bool start_line = false, exit_line = false, crash = false;
  for (const auto& event : telemetry_lines()) {
    // Parsing without exceptions yields a discarded value for a line that is not JSON, which is
    // then skipped.
    auto doc = nlohmann::json::parse(event, nullptr, false);
    if (doc.is_discarded()) continue;
    if (doc.value("type", "") == "crash") {
      crash = true;
      EXPECT_EQ(doc["filename"], "latest.log");
      auto bytes = base64::decode(doc["file_b64"].get<std::string>());
      ASSERT_TRUE(bytes);
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "the game's last words");
      EXPECT_TRUE(doc["caption"].get<std::string>().starts_with("e6|Steve|")) << doc["caption"];
    }
    start_line |= event.find("e2|Steve|") != std::string::npos;
    // Both fragments must occur in the same line; the flags add up over all lines, so one match is
    // enough.
    exit_line |= event.find("e3|Steve|") != std::string::npos && event.find("|1|v7.0.0|") != std::string::npos;
  }
  EXPECT_TRUE(start_line);
  EXPECT_TRUE(exit_line);
  EXPECT_TRUE(crash);
  // The exited child has to be collected as well, or it would remain as a zombie process.
  EXPECT_TRUE(wait_until([pid] { return test::process_reaped(pid); }));
}

// "text@progress" of a launch status by its key.
std::string status_of(std::string_view key, int progress) { return cat(ui_text_default(key), "@", progress); }

// Whether `wanted` occur in `seen` in this order (others may lie between).
bool in_order(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
  auto at = seen.begin();
  for (const auto& w : wanted) {
    at = std::find(at, seen.end(), w);
    if (at == seen.end()) return false;
    // Steps past the match, so a status wanted twice has to occur twice. An empty list of wanted
    // texts is always in order.
    ++at;
  }
  return true;
}

// The pipeline's branches after one ordinary launch has installed the game: which index it
// launches with, whether the game files are touched, the forced verification, a newer release
// found on the way and the anticheat's start-up switch.
TEST_F(LaunchWorldTest, BranchesOfTheIndexTheFilesTheUpdateAndTheScan) {
  // This launch leaves behind what the rows build on: the installed game, the kept index and the
  // migration marker. It is finished first, since a running game would refuse the next start.
  ASSERT_TRUE(start_game());
  finish_game();

  // Atomic because the service double reads it while answering requests, which may happen on
  // another thread.
  std::atomic<bool> index_down{false};
  // Answers 503 only while the condition holds; once index_down is false again, the index is
  // served as before.
  world.svc.on(hosts::download, "GET", test::kLaunchIndexPath,
               [](const test::RecordedRequest&) { return Reply::status_only(503); },
               [&](const test::RecordedRequest&) { return index_down.load(); });
  const fs::path kept = game / minecraft::kKeptIndexName;
  const fs::path marker = game / kForceVerifyMarker;
  const fs::path damaged = game / "mods/m1.jar";
  const auto index = status_of("launch.index", 5), cached = status_of("launch.index_cached", 10),
             emergency = status_of("launch.emergency_no_index", 10), update = status_of("launch.update_found", 7),
             gate = status_of("launch.gate", 8), java = status_of("launch.java_check", 15),
             verify = status_of("launch.force_verify", 50), sync = status_of("launch.sync", 55),
             libraries = status_of("launch.libraries", 90), prepare = status_of("launch.prepare", 92),
             start = status_of("launch.start", 100);
  const std::vector<std::string> gated_scan = {"session Steve", "whitelist", "scan Steve 0", "session Steve"};

  struct Case {
    const char* what;
    std::function<void(Tuning&)> arrange;
    // A function rather than a text, because one row can only learn the expected error by asking
    // for the index itself after its launch.
    std::function<std::string()> error;  // none: the game starts
    std::vector<std::string> sent;       // statuses sent, in this order
    std::vector<std::string> not_sent;
    std::vector<std::string> calls;      // what the gate and the anticheat were asked
    std::function<void()> check = [] {};
  };
  // The rows run in this order on one home, so each has to leave it usable for the next. The first
  // relies on the index kept by the launch above, and the second puts the migration marker back in
  // its check.
  const Case cases[] = {
      {"cached index, the game installed: no file work, the scan still runs",
       [&](Tuning&) { index_down = true; }, {}, {index, cached, gate, java, prepare, start}, {sync, libraries}, gated_scan},
      {"cached index, the game not installed",
       [&](Tuning&) {
         index_down = true;
         // Without the marker the game does not count as installed, so a kept index is not enough
         // and the launch ends with the "error.no_index" text.
         fs::remove(game / minecraft::kMigratedMarker);
       },
       [] { return std::string(ui_text_default("error.no_index")); }, {index}, {cached, gate, java}, {},
       [&] { minecraft::mark_migrated(game); }},
      {"no index at all, emergency start: no gate, no files, no scan",
       [&](Tuning& t) {
         index_down = true;
         // Neither the service nor the disk has an index now. Only the emergency switch tells this
         // row from the next non-emergency one, which must fail.
         fs::remove(kept);
         t.launch.emergency_start = true;
       },
       {}, {index, emergency, java, prepare, start}, {gate, sync, libraries}, {"whitelist"}},
      {"no index at all, no emergency start: the fetch's own error",
       [&](Tuning&) {
         index_down = true;
         fs::remove(kept);
       },
       [&] {
         // Evaluated while the index is still down, so the direct fetch meets the same failure as
         // the launch. Should it succeed, the text returned matches no real error and the row
         // fails.
         auto fetched = minecraft::fetch_signed_index(game, {});
         return fetched ? std::string("an index after all") : fetched.error();
       },
       {index}, {cached, emergency, gate, java}, {}},
      {"a new verification id: the folder is verified first and the id kept",
       [&](Tuning& t) {
         // The id differs from the "fv-1" in the marker file, which is what triggers the
         // verification. The damaged mod shows that it really restores files: "tampered" has to
         // become "file 1" again.
         t.launch.force_verify_id = "fv-2";
         ASSERT_TRUE(files::write_file_direct(marker, "fv-1"));
         ASSERT_TRUE(files::write_file_direct(damaged, "tampered"));
       },
       {}, {index, gate, java, verify, sync, libraries, prepare, start}, {cached}, gated_scan,
       [&] {
         EXPECT_EQ(read_text(marker), "fv-2");
         EXPECT_EQ(read_text(damaged), "file 1");
       }},
      {"the same verification id with a line end: no verification",
       [&](Tuning& t) {
         // The stored id is compared without its line end. The check then finds the marker still
         // with the line end, so it was not rewritten either.
         t.launch.force_verify_id = "fv-2";
         ASSERT_TRUE(files::write_file_direct(marker, "fv-2\n"));
       },
       {}, {index, gate, java, sync, libraries, prepare, start}, {verify}, gated_scan,
       [&] { EXPECT_EQ(read_text(marker), "fv-2\n"); }},
      {"start-up scan off: the anticheat's index is rebuilt instead",
       [&](Tuning& t) { t.anticheat.startup_check = false; }, {}, {index, gate, java, sync, prepare, start}, {},
       {"session Steve", "whitelist", "rebuild", "session Steve"}},
      {"a newer release whose install fails: the launch goes on",
       [&](Tuning&) { test::publish_release(world.svc, "V7.1.0", {}); }, {},
       {index, update, gate, java, sync, prepare, start}, {}, gated_scan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Undone before the row is arranged, so an outage lasts for one row only.
    index_down = false;
    events->clear();
    {
      // Threads left from the previous game may still be adding notes, so the list is cleared
      // under the mutex.
      std::lock_guard lock(mutex);
      calls.clear();
    }
    // The row edits a copy, which ScopedTuning then puts in force for the length of this
    // iteration.
    Tuning tuning = current_tuning();
    c.arrange(tuning);
    test::ScopedTuning live(tuning);
    test::LogLines log;

    auto launched = start_game();
    if (c.error) {
      ASSERT_FALSE(launched);
      EXPECT_EQ(launched.error(), c.error());
      // The error returned must also be the one stored, so that both places show the same text.
      EXPECT_EQ(last_error(), launched.error());
      EXPECT_EQ(GAME_PID.load(), 0u);
    } else {
      ASSERT_TRUE(launched) << launched.error();
    }
    const auto shown = statuses();
    EXPECT_TRUE(in_order(shown, c.sent)) << ::testing::PrintToString(shown);
    for (const auto& s : c.not_sent) EXPECT_EQ(std::find(shown.begin(), shown.end(), s), shown.end()) << s;
    auto asked = noted();
    // A slow test thread may already see the exit watch's rescans of the running game.
    while (!asked.empty() && asked.back().starts_with("scan Steve ") && asked.back() != "scan Steve 0") asked.pop_back();
    EXPECT_EQ(asked, c.calls);
    if (!c.error) {
      const auto warn = log.at(log::Level::Warn);
      const bool emergency_warned = std::any_of(warn.begin(), warn.end(), [](const std::string& line) {
        return line.starts_with("[Launch] Аварийный старт без индекса сборки: ");
      });
      // Checked in both directions: the warning must appear when the row expects the emergency
      // status and must be absent otherwise.
      EXPECT_EQ(emergency_warned, std::find(c.sent.begin(), c.sent.end(), emergency) != c.sent.end());
      // The game has to be closed before the next row, whose launch would otherwise be refused as
      // already running.
      finish_game();
    }
    c.check();
  }
}

// A launch after the first finds the connections and TLS sessions the first one left: the
// build index, its signature and the release record from both mirrors cost no full TLS
// handshake, whatever the process did in between (an idle process closes its idle
// connections but keeps the sessions).
TEST_F(LaunchWorldTest, AWarmLaunchNegotiatesNoTlsSessionAnew) {
  ASSERT_TRUE(start_game());
  finish_game();
  // The first launch's start and exit lines are posted after the game has closed; on a loaded
  // machine they may still be on their way, and would be counted as the warm launch's.
  ASSERT_TRUE(inbox->wait_for(2));
  const auto first = world.svc.connections();
  // Resets the counts, so that what is read below belongs to the second launch alone.
  world.svc.clear_log();

  ASSERT_TRUE(start_game());
  const std::size_t requests = world.svc.requests().size();
  // Read before the game is finished, which keeps the traffic of its exit out of the figures.
  const auto warm = world.svc.connections();
  finish_game();
  std::printf("first launch: %zu connections, %zu full and %zu resumed TLS handshakes; warm launch: %zu requests, "
              "%zu connections, %zu full and %zu resumed TLS handshakes\n",
              first.total, first.full_handshakes, first.resumed_handshakes, requests, warm.total,
              warm.full_handshakes, warm.resumed_handshakes);
  // Without this the next check could pass simply because the launch had made no request at all.
  ASSERT_GE(world.svc.count(hosts::download, test::kLaunchIndexPath), 1u);
  // New connections are allowed as long as they resume a session; only full handshakes count
  // against the launch.
  EXPECT_EQ(warm.full_handshakes, 0u);
}

TEST_F(LaunchWorldTest, PermissionRefusals) {
  struct Case {
    const char* what;
    std::string refusal;
    bool stop_on_refusal;
    std::string error;
    std::string event;          // "name payload", empty: none
  };
  // The two markers end the launch although stop_on_refusal is off, and the JSON behind the marker
  // becomes the event's payload as a quoted string. A refusal without a marker ends it only when
  // the switch is on.
  const Case cases[] = {
      {"update marker", R"(__UPDATE_REQUIRED__{"min":"7.1.0"})", false,
       "Сервер больше не пускает эту версию лаунчера. Обновите лаунчер: кнопка обновления в настройках или новая версия с сайта.",
       R"(update-required "{\"min\":\"7.1.0\"}")"},
      {"ban marker", R"(__HWID_BANNED__{"reason":"x"})", false, "Доступ заблокирован", R"(hwid-banned "{\"reason\":\"x\"}")"},
      {"stop on refusal", "нет связи", true, "Сервер не выдал разрешение на вход: нет связи", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events->clear();
    events->shown = 0;
    // The switch is set through the live settings, the way a published change would arrive, and
    // not by editing a Tuning.
    nlohmann::json live = {{"gate", {{"stop_on_refusal", c.stop_on_refusal}}}};
    apply_live_settings(live);
    state.services().request_session = [&](const std::string&, const std::string&) -> Result<LaunchSessionReply> {
      return fail(c.refusal);
    };
    auto got = start_game();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(last_error(), c.error);
    std::vector<std::string> sent;
    for (auto& e : events->all())
      if (e.name == "update-required" || e.name == "hwid-banned") sent.push_back(e.name + " " + e.payload);
    // Also proves that a refusal without a marker sends neither event, and that a marker sends its
    // own just once.
    EXPECT_EQ(sent, c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event});
    EXPECT_EQ(events->texts("launch-error").size(), 1u);
    EXPECT_GE(events->shown.load(), 1);
    EXPECT_FALSE(fs::exists(game / "runtime"));  // ended before the Java stage
  }
  // The live settings outlast the test body, so an empty document takes the last row's switch
  // back.
  apply_live_settings(nlohmann::json::object());
}

TEST_F(LaunchWorldTest, RefusalWithoutMarkerPausesAndGoesOn) {
  // No runtime to be had: the launch ends at the Java stage, after the pause.
  world.svc.on(hosts::download, "GET", std::string("/pack/") + kJavaFile, Reply::status_only(404));
  // No marker in the text and stop_on_refusal not set, so this refusal must only delay the launch.
  state.services().request_session = [](const std::string&, const std::string&) -> Result<LaunchSessionReply> {
    return fail("сервис недоступен");
  };
  test::LogLines log;
  auto got = start_game();
  ASSERT_FALSE(got);
  auto shown = statuses();
  auto at = std::find(shown.begin(), shown.end(), "Не удалось авторизоваться: сервис недоступен. Вход на сервер может быть отклонён@8");
  ASSERT_NE(at, shown.end());
  // Guards the dereference that follows, in case the refusal was the last status sent.
  ASSERT_NE(at + 1, shown.end());
  // The very next status has to be the Java check, so the launch went on directly after the pause.
  EXPECT_EQ(*(at + 1), "Проверка Java (Temurin 21)...@15");
  // The pause is looked up among those recorded by the fixture's pauses object, so its length is
  // checked without timing the launch.
  EXPECT_TRUE(pauses->waited(std::chrono::seconds(4)));
  auto warn = log.at(log::Level::Warn);
  EXPECT_NE(std::find(warn.begin(), warn.end(), "[Gate] Продолжаем запуск без разрешения: сервис недоступен"), warn.end());
}

}  // namespace
}  // namespace tarvelin
