/*
 * Runs run_gate_heartbeat on the test thread against the loopback service double and checks when
 * it renews the session, what it sends, and what it does on a kick or a ban. The loop goes on
 * until life->alive is cleared or a kick or ban makes it close the game, so serve() clears the
 * flag from inside the reply at a chosen request. Time comes from a RecordingClock that the reply
 * handler moves forward, so intervals of 45 seconds need no real waiting. Cases about ending a
 * game use real child processes together with GAME_PID.
 */
#include "main/gate_heartbeat.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/strings.hpp"
#include "minecraft/game_process.hpp"
#include "main/shell_port.hpp"
#include "minecraft/gate.hpp"
#include "minecraft/session_probe.hpp"
#include "platform/process_control.hpp"
#include "support/auth_service.hpp"
#include "support/event_log.hpp"
#include "support/fault_listeners.hpp"
#include "support/log_lines.hpp"
#include "support/paths.hpp"
#include "support/request_signature.hpp"
#include "support/scoped_tuning.hpp"
#include "support/settings_file.hpp"
#include "support/test_clocks.hpp"

namespace tarvelin {
namespace {

using namespace std::chrono_literals;
using test::auth_paths::session;
using test::hosts::gate;
using test::Reply;

class WindowLog : public test::EventLog {
 public:
  void show_main_window() override { ++shown; }
  std::atomic<int> shown{0};
};

struct Heartbeat : ::testing::Test {
  test::ServiceWorld world;
  // Declared before the guard that installs it and before `started`, which reads it.
  std::shared_ptr<test::RecordingClock> clock_ = std::make_shared<test::RecordingClock>();
  ScopedClock clock_guard{clock_};
  std::shared_ptr<WindowLog> events = std::make_shared<WindowLog>();
  std::shared_ptr<GameLife> life = std::make_shared<GameLife>();
  // Zero point for request_times. A case that compares times over several runs has to set it again
  // before each.
  Clock::Monotonic started = clock_->now();

  std::mutex mutex;
  std::vector<std::chrono::seconds> request_times;  // since the heartbeat started

  void SetUp() override {
    test::serve_auth(world.svc);
    set_shell_port(events);
  }
  void TearDown() override {
    set_shell_port(nullptr);
    GAME_PID = 0;
  }

  // The service answers request n (from 1) with `reply(n)` after `takes` of the test clock,
  // and the game ends (the exit watch clears the flag) while request `last` is answered.
  void serve(std::function<Reply(int)> reply, std::chrono::seconds takes, int last) {
    world.svc.on(gate, "POST", session, [this, reply, takes, last](const test::RecordedRequest&) {
      int n = 0;
      {
        // The handler runs while the test thread is busy inside the heartbeat, so the list is
        // locked; its new length is the request's number.
        std::lock_guard lock(mutex);
        // Taken before the clock moves on, so the list holds when a request arrived and not when
        // it was answered.
        request_times.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - started));
        n = static_cast<int>(request_times.size());
      }
      // Moves the clock while the heartbeat is still waiting for the reply, so the heartbeat sees
      // the answer take this long.
      clock_->advance(takes);
      // Cleared before the reply goes out: the heartbeat handles the answer to request `last` with
      // the game already over, so a kick in that answer no longer kills anything.
      if (n >= last) life->alive.store(false);
      return reply(n);
    });
  }

  // By default there is neither a pid nor a watched address, so these runs send no probe result.
  GateHeartbeat heartbeat(std::uint32_t pid = 0) {
    return GateHeartbeat{"Steve", pid, {}, 0, life};
  }
  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (const auto& r : world.svc.find(gate, session, "POST")) out.push_back(r.body);
    return out;
  }
};

// Takes the request number only to fit serve(), and grants each request alike.
Reply granted(int) { return Reply::json(R"({"watch_host":"127.0.0.1","watch_port":25565})"); }

// A request normally starts 45 seconds after the previous one started, however long the answer
// took: answers of 2 seconds give 45, 90, 135. An answer that takes 5 seconds or more counts as
// held by the service, and the next request follows at once: 30 seconds give 45, 75, 105.
TEST_F(Heartbeat, CyclesStartAnIntervalApartUnlessTheAnswerWasHeld) {
  struct Case {
    const char* label;
    std::chrono::seconds answer_takes;
    std::vector<std::chrono::seconds> times;
  };
  const std::vector<Case> cases = {
      {"quick answers", 2s, {45s, 90s, 135s}},
      {"just under the threshold", 4s, {45s, 90s, 135s}},
      {"exactly the threshold", 5s, {45s, 50s, 55s}},
      {"held answers", 30s, {45s, 75s, 105s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    life->alive.store(true);
    request_times.clear();
    started = clock_->now();
    serve(granted, c.answer_takes, 3);
    run_gate_heartbeat(heartbeat(0));
    EXPECT_EQ(request_times, c.times);
  }
  EXPECT_EQ(events->all().size(), 0u);
  EXPECT_EQ(events->shown.load(), 0);
}

// The first request comes after 10 seconds. Each answer then takes 3, which just meets the lowered
// threshold, so the next follows directly at 13 and 16.
TEST_F(Heartbeat, TheIntervalAndThresholdComeFromTheGateSettings) {
  test::ScopedTuning tuning(GateTuning{.heartbeat_secs = 10, .held_if_slower_secs = 3});
  serve(granted, 3s, 3);
  run_gate_heartbeat(heartbeat(0));
  EXPECT_EQ(request_times, (std::vector<std::chrono::seconds>{10s, 13s, 16s}));
}

// The probe needs the setting, a game pid and at least one watched address. Each row takes one of
// them away, and the body must then lack the session key altogether.
TEST_F(Heartbeat, NoProbeMeansNoSessionKey) {
  test::SilentListener server;
  const std::vector<platform::Ipv4Address> loopback{{127, 0, 0, 1}};
  const auto port = static_cast<std::uint16_t>(server.port());
  const std::uint32_t some_pid = 1;  // the probe never runs in these cases
  struct Case {
    const char* label;
    bool probe_setting;
    std::uint32_t pid;
    std::vector<platform::Ipv4Address> watched;
  };
  const std::vector<Case> cases = {
      {"probe switched off", false, some_pid, loopback},
      {"no game process id", true, 0, loopback},
      {"no watched addresses", true, some_pid, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // bodies() reads the whole request log, so the requests of earlier rows have to go first.
    world.svc.clear_log();
    life->alive.store(true);
    test::ScopedTuning tuning(GateTuning{.session_probe = c.probe_setting});
    serve(granted, 1s, 1);
    run_gate_heartbeat(GateHeartbeat{"Steve", c.pid, c.watched, port, life});
    auto sent = bodies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0]).count("session"), 0u) << sent[0];
    EXPECT_TRUE(sent[0].starts_with(R"({"nick":"Steve","hwid":")")) << sent[0];
  }
}

TEST_F(Heartbeat, TheGameEndingDuringTheSleepSendsNothingMore) {
  serve(granted, 1s, 100);
  // The first pause leads to the request at 45 seconds. The flag falls during the second, so the
  // request due at 90 is never sent.
  clock_->on_pause([this](std::size_t n) {
    if (n == 2) life->alive.store(false);
  });
  run_gate_heartbeat(heartbeat(0));
  EXPECT_EQ(request_times, (std::vector<std::chrono::seconds>{45s}));

  life->alive.store(false);
  // Takes the hook away, so that the flag cleared above is the only thing that can end this run.
  // request_times is not reset, so a size of 1 means that nothing was added.
  clock_->on_pause({});
  run_gate_heartbeat(heartbeat(0));
  EXPECT_EQ(request_times.size(), 1u) << "a flag cleared before the first sleep ends the task at once";
}

// Kicks and bans, with the game's closing switched on and off.
TEST_F(Heartbeat, KicksAndBansSendTheirEventsAndEndTheGameWhenAsked) {
  const Reply kick = test::auth_replies::kicked("spam", "mod", "12:00");
  const Reply ban = test::auth_replies::banned("x-ray");
  // Has no reason and no time; the page still gets both keys, as empty strings.
  const Reply bare_kick = Reply::json(R"({"kick":{"actor":"mod"}})");
  struct Case {
    const char* label;
    Reply reply;
    bool close_on_kick, close_on_ban;
    // One when the kick or ban closes the game. With closing off the heartbeat keeps asking, and
    // the flag cleared at the third request ends it.
    int requests;  // until the task ends
    std::string event;
    // For a kick this is rebuilt from the reply's fields; for a ban it is the reply's body as it
    // came.
    std::string payload;  // the JSON string's content
    bool ends_game;
    std::string log_line;
  };
  const std::vector<Case> cases = {
      {"kick, closing on", kick, true, true, 1, "player-kicked", R"({"reason":"spam","actor":"mod","at":"12:00"})", true,
       "INFO Tarvelin: [Gate] Кик модератором, закрываем игру"},
      {"kick without texts", bare_kick, true, false, 1, "player-kicked", R"({"reason":"","actor":"mod","at":""})", true,
       "INFO Tarvelin: [Gate] Кик модератором, закрываем игру"},
      {"kick, closing off", kick, false, true, 3, "player-kicked", R"({"reason":"spam","actor":"mod","at":"12:00"})", false,
       ""},
      {"ban, closing on", ban, false, true, 1, "hwid-banned", ban.body, true,
       "WARN Tarvelin: [Gate] Бан во время игры, закрываем игру"},
      {"ban, closing off", ban, true, false, 3, "hwid-banned", ban.body, false,
       "WARN Tarvelin: [Gate] Продление разрешения не удалось: __HWID_BANNED__" + ban.body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    events->clear();
    events->shown = 0;
    request_times.clear();
    life->alive.store(true);
    life->ended_by_launcher.store(false);
    auto game = platform::spawn_process({.program = test::test_bin_dir() / "probe_child", .args = {"sleep"}});
    ASSERT_TRUE(game);
    GAME_PID = game->pid();
    test::ScopedTuning tuning(GateTuning{.close_game_on_kick = c.close_on_kick, .close_game_on_ban = c.close_on_ban});
    serve([reply = c.reply](int) { return reply; }, 1s, 3);
    test::LogLines log{"Tarvelin"};
    run_gate_heartbeat(heartbeat(game->pid()));

    EXPECT_EQ(static_cast<int>(request_times.size()), c.requests);
    const auto sent = events->texts(c.event);
    ASSERT_EQ(static_cast<int>(sent.size()), c.requests);
    // The event carries JSON wrapped in a JSON string, so parsing it once gives a string and not
    // an object.
    for (const auto& text : sent) EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json(c.payload));
    // Equal totals mean that no event of another kind was sent.
    EXPECT_EQ(events->all().size(), sent.size());
    if (!c.log_line.empty()) {
      auto lines = log.lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.log_line), lines.end()) << c.log_line;
    }
    // The exit watch reads this to tell the launcher's own kill from a crash.
    EXPECT_EQ(life->ended_by_launcher.load(), c.ends_game);
    if (c.ends_game) {
      // 128 plus signal 9: the child only sleeps, so this code shows that it was killed.
      EXPECT_EQ(game->wait().value(), 137);
      EXPECT_EQ(GAME_PID.load(), 0u);
      EXPECT_EQ(events->shown.load(), 1);
    } else {
      // The outer value says that the query worked, the empty optional inside it that the child
      // has not ended.
      EXPECT_EQ(game->try_wait().value(), std::nullopt) << "the game keeps running";
      EXPECT_EQ(GAME_PID.load(), game->pid());
      EXPECT_EQ(events->shown.load(), 0);
      (void)game->kill();
      (void)game->wait();
    }
  }
}

// A kick that arrives when this heartbeat's game is no longer the one recorded, or after the
// game has ended, kills nothing but still tells the page and shows the window.
TEST_F(Heartbeat, AKickForAnEarlierGameKillsNothing) {
  auto spawn = [] {
    return platform::spawn_process({.program = test::test_bin_dir() / "probe_child", .args = {"sleep"}}).value();
  };
  platform::ChildProcess earlier = spawn();
  platform::ChildProcess newer = spawn();
  const Reply kick = test::auth_replies::kicked("spam", "mod", "12:00");

  GAME_PID = newer.pid();
  // The limit of 100 is out of reach, so it is the kick itself that ends the task although nothing
  // is killed.
  serve([kick](int) { return kick; }, 1s, 100);
  run_gate_heartbeat(heartbeat(earlier.pid()));
  EXPECT_EQ(GAME_PID.load(), newer.pid());
  EXPECT_EQ(events->texts("player-kicked").size(), 1u);
  EXPECT_EQ(events->shown.load(), 1);

  // The game ends while the kick is on its way: the flag is cleared before the answer.
  GAME_PID = earlier.pid();
  life->alive.store(true);
  serve([kick](int) { return kick; }, 1s, 1);
  run_gate_heartbeat(heartbeat(earlier.pid()));
  EXPECT_EQ(GAME_PID.load(), earlier.pid());
  // The events were not cleared after the first half, so this count and the window's include it.
  EXPECT_EQ(events->texts("player-kicked").size(), 2u);
  EXPECT_EQ(events->shown.load(), 2);
  EXPECT_FALSE(life->ended_by_launcher.load());

  // Asked only now, so it covers both halves: neither kick may have ended either child.
  EXPECT_EQ(earlier.try_wait().value(), std::nullopt);
  EXPECT_EQ(newer.try_wait().value(), std::nullopt);
  for (auto* child : {&earlier, &newer}) {
    (void)child->kill();
    (void)child->wait();
  }
}

// The whole road against the service double: the permission names the watched server, the
// heartbeat reports who is connected to it, and a kick ends the real game.
TEST_F(Heartbeat, EndToEndTheProbeIsReportedAndAKickEndsTheGame) {
  test::SilentListener server;
  const std::string port = std::to_string(server.port());
  // Serves only the permission request below; serve() takes over the same path before the
  // heartbeat starts.
  world.svc.on(gate, "POST", session, Reply::json(R"({"watch_host":"localhost","watch_port":)" + port + "}"));
  auto reply = minecraft::request_session("Steve", "HW");
  ASSERT_TRUE(reply) << reply.error();
  const auto watched = minecraft::resolve_server_addresses(reply->watch_host, reply->watch_port);
  ASSERT_EQ(watched, (std::vector<platform::Ipv4Address>{{127, 0, 0, 1}}));

  // Starts a fake_java that connects to the target and then stays for two minutes, long enough for
  // its connections to be open when the heartbeat looks.
  auto connecting = [&](const std::string& target) {
    return platform::spawn_process({.program = test::test_bin_dir() / "fake_java",
                                    .env_changes = {{"FAKE_JAVA_CONNECT", target}, {"FAKE_JAVA_SLEEP_MS", "120000"}}});
  };
  // The IPv4-mapped form of the loopback address, which must count as the watched 127.0.0.1. The
  // other process opens two connections, so the listener expects three in all.
  auto game = connecting("[::ffff:127.0.0.1]:" + port);
  auto other = connecting("127.0.0.1:" + port + ",2");
  ASSERT_TRUE(game && other);
  // Measured on the real steady clock, because the connections are made by real processes and the
  // test clock does not follow them.
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (server.accepted() < 3 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.accepted(), 3);
  GAME_PID = game->pid();

  world.svc.clear_log();
  // The first answer grants and the second kicks, so the probe is reported twice before the game
  // is closed.
  serve([](int n) { return n == 1 ? granted(n) : test::auth_replies::kicked("spam", "mod", "12:00"); }, 1s, 100);
  test::LogLines log{"Tarvelin"};
  run_gate_heartbeat(GateHeartbeat{"Steve", game->pid(), watched, reply->watch_port, life});

  const auto sent = world.svc.find(gate, session, "POST");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    // ordered_json keeps the keys in the order they were sent, so the dump is compared as exact
    // text. The game's own connection sets the flag, and only the two of the other process are
    // counted as foreign.
    EXPECT_EQ(nlohmann::ordered_json::parse(r.body)["session"].dump(), R"({"game_connected":true,"foreign_connections":2})");
    EXPECT_TRUE(test::carries_signature(r));
    EXPECT_EQ(test::signature_fault(r), std::nullopt);
  }
  auto warns = log.starting("WARN Tarvelin: [Gate] К серверу подключены посторонние процессы: ");
  // Two copies of the line, one for each request; the 2 at its end is the number of foreign
  // connections.
  EXPECT_EQ(warns, (std::vector<std::string>(2, "WARN Tarvelin: [Gate] К серверу подключены посторонние процессы: 2")));
  EXPECT_EQ(game->wait().value(), 137);
  EXPECT_EQ(GAME_PID.load(), 0u);
  EXPECT_EQ(events->shown.load(), 1);
  EXPECT_EQ(events->texts("player-kicked"), (std::vector<std::string>{nlohmann::json(R"({"reason":"spam","actor":"mod","at":"12:00"})").dump()}));
  EXPECT_EQ(other->try_wait().value(), std::nullopt) << "only the game's tree ends";
  (void)other->kill();
  (void)other->wait();
}

}  // namespace
}  // namespace tarvelin
