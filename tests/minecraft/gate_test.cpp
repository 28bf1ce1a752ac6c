/*
 * Exercises the calls that ask the authorisation service for permission to enter the game and that
 * take it back. request_session trims the nickname, sends a signed body, sorts refusals by the
 * codes in the answer and tries again when no answer came; revoke_session makes one attempt and
 * reports a bare status. The service double records what was sent, a recording clock the pauses
 * asked for, and a log capture the lines written. The service address is process-wide, so tests
 * can redirect it even between two attempts of one call.
 */
#include "minecraft/gate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/build_settings.hpp"
#include "launcher/gate_base.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "support/auth_service.hpp"
#include "support/log_lines.hpp"
#include "support/scoped_tuning.hpp"
#include "support/settings_file.hpp"
#include "support/test_clocks.hpp"
#include "utils/http_clients.hpp"

namespace tarvelin::minecraft {
namespace {

using namespace std::chrono_literals;
using test::auth_paths::revoke;
using test::auth_paths::session;
using test::hosts::gate;
using test::Reply;

constexpr std::string_view kGateTarget = "Tarvelin::minecraft::gate";

struct GateCalls : ::testing::Test {
  test::ServiceWorld world;
  std::shared_ptr<test::RecordingClock> pauses = std::make_shared<test::RecordingClock>();
  // Must follow pauses, from which it is initialised.
  ScopedClock clock_guard{pauses};

  // Clearing the address override on both sides keeps one test's dead port from reaching the next.
  void SetUp() override { GATE_BASE.store(std::nullopt); }
  void TearDown() override { GATE_BASE.store(std::nullopt); }

  // Replaces the session answer only; the other answers keep their AuthAnswers defaults.
  void serve_session(Reply reply) {
    test::AuthAnswers answers;
    answers.session = std::move(reply);
    test::serve_auth(world.svc, std::move(answers));
  }
};

TEST_F(GateCalls, ABlankNicknameSendsNothing) {
  serve_session(Reply::json("{}"));
  // The last entry holds a no-break space, so blankness is not judged by ASCII spaces alone.
  for (const char* nick : {"", "   ", "\u00a0\t"}) {
    auto got = request_session(nick, "HW");
    ASSERT_FALSE(got) << nick;
    EXPECT_EQ(got.error(), "Не указан игровой ник");
  }
  // The nickname is checked before anything goes out, so even a ready service sees no request.
  EXPECT_EQ(world.svc.count(gate, session), 0u);
}

TEST_F(GateCalls, TheRequestIsSignedCompactAndTrimmed) {
  serve_session(Reply::json(R"({"watch_host":"mc.example","watch_port":25570,"kick":null})"));
  test::LogLines log{std::string(kGateTarget)};
  // The probe's two values become the "session" object of the body. The nickname is trimmed for
  // the body but not for the log: " Steve " is sent as "Steve", while the log line shows it with
  // its spaces, hence the double space before the name.
  auto got = request_session(" Steve ", "HW-1", SessionProbe{true, 2});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->watch_host, "mc.example");
  EXPECT_EQ(got->watch_port, 25570);
  EXPECT_FALSE(got->kick);
  auto sent = world.svc.find(gate, session, "POST");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body,
            R"({"nick":"Steve","hwid":"HW-1","version":"7.0.0","session":{"game_connected":true,"foreign_connections":2}})");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_TRUE(sent[0].header("X-TL-Sig"));
  EXPECT_EQ(sent[0].header("User-Agent"), "Tarvelin Launcher/7.0.0");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO Tarvelin::minecraft::gate: [Gate] Разрешение на вход получено для  Steve "}));

  ASSERT_TRUE(request_session("Steve", "HW-1"));
  sent = world.svc.find(gate, session, "POST");
  ASSERT_EQ(sent.size(), 2u);
  // Without a probe the "session" key is left out altogether, not sent as null.
  EXPECT_EQ(sent[1].body, R"({"nick":"Steve","hwid":"HW-1","version":"7.0.0"})");
  EXPECT_TRUE(pauses->pauses().empty());
}

// Every refusal row, in the order the rows are tried, with the WARN line it leaves.
TEST_F(GateCalls, RefusalsAreClassifiedByTheFirstCodeTheBodyHolds) {
  // Bans and required updates hand the whole body to the caller behind a marker prefix, so the
  // body is kept here to build the expected text.
  const std::string ban = test::auth_replies::banned().body;
  const std::string update = test::auth_replies::update_required("7.2.0").body;
  struct Case {
    const char* label;
    Reply reply;
    std::string error;
    bool warns;
  };
  // Ten bytes over the limit even before "_banned" is added. Such a body is dropped unread, so the
  // ban code in it is never seen and the 403 falls through to the general refusal.
  const std::string big(kMaxAnswerBytes + 10, 'x');
  // Codes are looked for anywhere in the body, whatever the status: "ip_banned bad_nick" with 400
  // still counts as a ban. When no code matches, the status decides: 403 gives the refusal text,
  // while 404 and 500 give the server error.
  std::vector<Case> cases = {
      {"ban", Reply::json(ban, 403), "__HWID_BANNED__" + ban, false},
      {"ban beats bad_nick", Reply::text("ip_banned bad_nick", 400), "__HWID_BANNED__ip_banned bad_nick", false},
      {"update", Reply::json(update, 426), "__UPDATE_REQUIRED__" + update, false},
      {"update beats bad_nick", Reply::text("bad_nick update_required", 403), "__UPDATE_REQUIRED__bad_nick update_required", false},
      {"bad_nick", test::auth_replies::refused("bad_nick"), "Ник не соответствует требованиям сервера (3-16 символов, латиница, цифры, _)", true},
      {"bad_hwid", test::auth_replies::refused("bad_hwid", 400), "Не удалось определить идентификатор устройства", true},
      {"rate_limited", test::auth_replies::refused("rate_limited", 429), "Слишком много попыток входа. Подождите минуту и попробуйте снова", true},
      {"install_limit", test::auth_replies::refused("install_limit"), "С этого адреса сегодня уже зарегистрировано много новых установок. Попробуйте завтра или напишите администрации", true},
      {"install_x", test::auth_replies::refused("install_x"), "Сервер не принял подпись этой установки лаунчера. Перезапустите лаунчер; если не поможет, напишите администрации", true},
      {"403 empty", Reply::status_only(403), "Сервер отклонил запрос авторизации", true},
      {"403 other code", test::auth_replies::refused("nope"), "Сервер отклонил запрос авторизации", true},
      {"500", Reply::text("boom", 500), "Сервер авторизации вернул ошибку", true},
      {"404", Reply::status_only(404), "Сервер авторизации вернул ошибку", true},
      {"403 too long to read", Reply::text(big + "_banned", 403), "Сервер отклонил запрос авторизации", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The request log is emptied for each row; otherwise the count of one below would grow with
    // every case.
    world.svc.clear_log();
    serve_session(c.reply);
    test::LogLines log{std::string(kGateTarget)};
    auto got = request_session("Steve", "HW");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(world.svc.count(gate, session), 1u) << "a refusal is never retried";
    // An oversized body is logged as empty, so its line ends right after the status and a space.
    const std::string body = c.reply.body.size() > kMaxAnswerBytes ? std::string() : c.reply.body;
    std::vector<std::string> expected;
    if (c.warns) expected.push_back(cat("WARN Tarvelin::minecraft::gate: [Gate] Отказ: HTTP ", c.reply.status, " ", body));
    EXPECT_EQ(log.lines(), expected);
  }
  EXPECT_TRUE(pauses->pauses().empty());
}

// A 2xx answer always grants the permission; an unreadable body gives the empty reply.
TEST_F(GateCalls, AGrantedAnswerIsReadStrictlyOrEmpty) {
  struct Case {
    const char* label;
    Reply reply;
    std::string host;
    std::uint16_t port;
    std::optional<std::string> kick_reason;
  };
  // One bad field voids the whole reply. Port 65536 does not fit 16 bits, whose largest value is
  // 65535, so the valid host "h" is lost with it and the port reads 0. A null kick means no kick,
  // but an empty kick object is a kick with an empty reason: {} in the last column stands for
  // absent, "" for present and blank.
  std::vector<Case> cases = {
      {"default", Reply::json(R"({"watch_host":"127.0.0.1","watch_port":25565,"extra":[1]})"), "127.0.0.1", 25565, {}},
      {"no body", Reply::status_only(204), "", 0, {}},
      {"not JSON", Reply::text("granted"), "", 0, {}},
      {"kick null", Reply::json(R"({"watch_host":"h","kick":null})"), "h", 0, {}},
      {"kick", test::auth_replies::kicked("spam", "mod", "12:00"), "127.0.0.1", 25565, "spam"},
      {"kick without texts", Reply::json(R"({"kick":{}})"), "", 0, ""},
      {"kick reason a number", Reply::json(R"({"watch_host":"h","watch_port":1,"kick":{"reason":5}})"), "", 0, {}},
      {"duplicate key", Reply::json(R"({"watch_host":"h","watch_host":"i"})"), "", 0, {}},
      {"port out of range", Reply::json(R"({"watch_host":"h","watch_port":65536})"), "", 0, {}},
      {"too long", Reply::json(R"({"watch_host":"h","pad":")" + std::string(kMaxAnswerBytes, 'x') + "\"}"), "", 0, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    serve_session(c.reply);
    auto got = request_session("Steve", "HW");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->watch_host, c.host);
    EXPECT_EQ(got->watch_port, c.port);
    // Has to be an ASSERT: the next line dereferences the kick.
    ASSERT_EQ(got->kick.has_value(), c.kick_reason.has_value());
    if (c.kick_reason) { EXPECT_EQ(got->kick->reason, *c.kick_reason); }
  }
}

// Transport errors alone are retried: three attempts, 1.2 s and 2.4 s apart.
TEST_F(GateCalls, TransportErrorsAreRetriedTwiceWithGrowingPauses) {
  serve_session(Reply::json(R"({"watch_host":"h","watch_port":7})"));
  const std::string refused = world.svc.origin(gate, world.svc.refused_port());
  const std::string serving = world.svc.origin(gate);
  {
    // Two refused connections, then the service answers.
    set_gate_base(refused);
    // The hook runs at each pause with its number. Switching the address at the second pause makes
    // attempts one and two fail and the third succeed, which works only because the address is
    // read anew for every attempt.
    pauses->on_pause([&](std::size_t n) {
      if (n == 2) set_gate_base(serving);
    });
    test::LogLines log{std::string(kGateTarget)};
    auto got = request_session("Steve", "HW");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->watch_port, 7);
    // The pause grows with the attempt number: 1200 ms times 1, then 1200 ms times 2.
    EXPECT_EQ(pauses->pauses(), (std::vector<std::chrono::nanoseconds>{1200ms, 2400ms}));
    auto warns = log.starting("WARN Tarvelin::minecraft::gate: [Gate] Попытка ");
    ASSERT_EQ(warns.size(), 2u);
    EXPECT_TRUE(warns[0].starts_with("WARN Tarvelin::minecraft::gate: [Gate] Попытка 1/3 не удалась: ")) << warns[0];
    EXPECT_TRUE(warns[1].starts_with("WARN Tarvelin::minecraft::gate: [Gate] Попытка 2/3 не удалась: ")) << warns[1];
    // Refused connections never reached the double, so only the third attempt is counted.
    EXPECT_EQ(world.svc.count(gate, session), 1u);
  }
  {
    // Three refused connections: the unreachable text with the last error, no third pause.
    auto recorder = std::make_shared<test::RecordingClock>();
    // A second recorder takes over here; the fixture's one already holds two pauses and still has
    // the hook that would switch to the working address.
    ScopedClock fresh(recorder);
    set_gate_base(refused);
    test::LogLines log{std::string(kGateTarget)};
    auto got = request_session("Steve", "HW");
    ASSERT_FALSE(got);
    const std::string prefix = "Сервер авторизации недоступен (3 попытки): ";
    ASSERT_TRUE(got.error().starts_with(prefix)) << got.error();
    auto warns = log.starting("WARN Tarvelin::minecraft::gate: [Gate] Попытка 3/3 не удалась: ");
    ASSERT_EQ(warns.size(), 1u);
    // What follows the prefix must be the text of the last attempt's failure, the same one its
    // warning ends with.
    EXPECT_TRUE(warns[0].ends_with(got.error().substr(prefix.size()))) << warns[0];
    // The port in the text shows that the error names the address that was tried.
    EXPECT_NE(got.error().find(std::to_string(world.svc.refused_port())), std::string::npos) << got.error();
    EXPECT_EQ(recorder->pauses(), (std::vector<std::chrono::nanoseconds>{1200ms, 2400ms}));
  }
}

TEST_F(GateCalls, EachAttemptIsSignedAfresh) {
  serve_session(Reply::json("{}"));
  set_gate_base(world.svc.origin(gate, world.svc.refused_port()));
  // Moves the call to the working address after its first failure. That failed attempt leaves no
  // record, so the two posts compared below come from two separate calls, and their nonces must
  // differ.
  pauses->on_pause([&](std::size_t n) {
    if (n == 1) set_gate_base(world.svc.origin(gate));
  });
  ASSERT_TRUE(request_session("Steve", "HW"));
  pauses->on_pause({});
  ASSERT_TRUE(request_session("Steve", "HW"));
  auto sent = world.svc.find(gate, session, "POST");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].header("X-TL-Nonce"), sent[1].header("X-TL-Nonce"));
}

TEST_F(GateCalls, ThePostGivesUpAfterTheGateTimeOut) {
  // Shortens the time-out to five seconds for this test only, as the scoped object puts the tuning
  // back.
  test::ScopedTuning tuning(GateTuning{.timeout_secs = 5});
  set_gate_base(world.svc.origin(gate, world.svc.silent_port()));
  auto client = utils::build_api_client();
  ASSERT_TRUE(client);
  const auto started = std::chrono::steady_clock::now();
  // Posts directly rather than through request_session, whose retries would stretch the time
  // measured.
  auto outcome = signed_auth_post(*client, session, "{}");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().timed_out) << outcome.error().text;
  // The lower bound allows 100 ms of timer slack under the five seconds; the upper one is wide
  // enough for a slow machine.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 15s);
}

TEST_F(GateCalls, RevokeAnswersTheStatusOrTheNetworkError) {
  struct Case {
    const char* label;
    Reply reply;
    std::optional<std::string> error;
  };
  // Revocation does not sort refusals: a ban body with 403 comes back as plain "HTTP 403", without
  // the marker that request_session adds.
  std::vector<Case> cases = {
      {"204", Reply::status_only(204), {}},
      {"200 with a body", Reply::text("ok"), {}},
      {"404", Reply::status_only(404), "HTTP 404"},
      {"403 ban", test::auth_replies::banned(), "HTTP 403"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    world.svc.clear_log();
    test::AuthAnswers answers;
    answers.revoke = c.reply;
    test::serve_auth(world.svc, answers);
    test::LogLines log{std::string(kGateTarget)};
    auto got = revoke_session(" Steve ", "HW-2");
    ASSERT_EQ(got.has_value(), !c.error) << (got ? "" : got.error());
    if (c.error) { EXPECT_EQ(got.error(), *c.error); }
    auto sent = world.svc.find(gate, revoke, "POST");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"nick":"Steve","hwid":"HW-2","version":"7.0.0"})");
    // A refused revocation leaves no log line here; the caller learns of it from the returned
    // error alone.
    std::vector<std::string> expected;
    if (!c.error) expected.push_back("INFO Tarvelin::minecraft::gate: [Gate] Разрешение отозвано для  Steve ");
    EXPECT_EQ(log.lines(), expected);
  }
  set_gate_base(world.svc.origin(gate, world.svc.refused_port()));
  auto got = revoke_session("Steve", "HW");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("сеть: ")) << got.error();
  // The prefix alone is not enough: the cause must follow it.
  EXPECT_GT(got.error().size(), std::string("сеть: ").size());
  EXPECT_TRUE(pauses->pauses().empty()) << "a revocation is tried once";
}

}  // namespace
}  // namespace tarvelin::minecraft
