/*
 * Checks when the device-ban request is sent, what it carries and which answers count as a ban,
 * using a local service double. Each test first sets the service's answer, then asks through
 * check_device_ban or the command of the same name, and finally looks at the result or the
 * recorded requests. Failures are not told apart from a clean answer: a dead port, a wrong status
 * and an unreadable record all give an empty result. Most negative cases therefore serve something
 * close to a ban, so that a check that is too lenient shows up.
 */
#include "minecraft/device_ban.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "launcher/gate_base.hpp"
#include "minecraft/gate.hpp"
#include "support/auth_service.hpp"
#include "support/command_call.hpp"
#include "support/log_lines.hpp"
#include "support/scoped_tuning.hpp"
#include "support/settings_file.hpp"
#include "utils/hwid.hpp"

namespace tarvelin::minecraft {
namespace {

using test::auth_paths::check;
using test::hosts::gate;
using test::Reply;

struct DeviceBan : ::testing::Test {
  test::ServiceWorld world;

  // Replaces only the check's answer and leaves the other auth answers at their defaults. Calling
  // it again within a test swaps the answer for the requests that follow.
  void serve_check(Reply reply) {
    test::AuthAnswers answers;
    answers.check = std::move(reply);
    test::serve_auth(world.svc, std::move(answers));
  }
};

TEST_F(DeviceBan, SwitchedOffAsksNothing) {
  serve_check(test::auth_replies::banned());
  // Each entry turns off one switch and leaves the other at its default, so either one alone must
  // stop the request. A ban is being served, so a request that got out would also change the
  // result.
  for (GateTuning gate_settings : {GateTuning{.enabled = false}, GateTuning{.device_ban_check = false}}) {
    test::ScopedTuning tuning(gate_settings);
    EXPECT_FALSE(check_device_ban("Steve"));
  }
  EXPECT_EQ(world.svc.count(gate, check), 0u);
}

TEST_F(DeviceBan, TheRequestCarriesTheTrimmedNickOrProbe) {
  serve_check(Reply::json("{}"));
  const std::string hwid = utils::compute_hwid();
  EXPECT_FALSE(check_device_ban(" Steve "));
  // Only whitespace is left to trim here, so the nick ends up empty and "probe" is sent in its
  // place.
  EXPECT_FALSE(check_device_ban(" \t "));
  auto sent = world.svc.find(gate, check, "POST");
  ASSERT_EQ(sent.size(), 2u);
  // Compared as text, which fixes the key order and the absence of spaces as well as the values.
  EXPECT_EQ(sent[0].body, R"({"nick":"Steve","hwid":")" + hwid + R"(","version":"7.0.0"})");
  EXPECT_EQ(sent[1].body, R"({"nick":"probe","hwid":")" + hwid + R"(","version":"7.0.0"})");
  for (const auto& r : sent) {
    EXPECT_TRUE(r.header("X-TL-Sig"));
    EXPECT_EQ(r.header("content-type"), "application/json");
  }
}

// Only a 403 whose body names a ban and reads as a ban record is a ban; the check logs nothing.
TEST_F(DeviceBan, OnlyARefusalHoldingAReadableBanRecordIsABan) {
  struct Case {
    const char* label;
    Reply reply;
    std::optional<std::string> answer;  // the record as answered, compact
  };
  // The unknown "extra" key must vanish from the answer, and the absent reason and actor must come
  // back as empty strings.
  const std::string extra =
      R"({"status":"hwid_banned","nicks":"A, B","date_end":"2027-01-01","permanent":1,"extra":{"x":[1]}})";
  // The first two rows carry a complete ban body, so the status alone rejects them. 2147483648 is
  // one more than a signed 32-bit integer holds. In the last row the padding alone already has
  // kMaxAnswerBytes bytes, so the JSON around it pushes the answer over the limit.
  std::vector<Case> cases = {
      {"200 with a ban body", Reply::json(test::auth_replies::banned().body), {}},
      {"401", Reply::json(test::auth_replies::banned().body, 401), {}},
      {"500", Reply::text("hwid_banned", 500), {}},
      {"ban with extra keys", Reply::json(extra, 403),
       R"({"status":"hwid_banned","nicks":"A, B","reason":"","actor":"","date_end":"2027-01-01","permanent":1})"},
      {"full ban", test::auth_replies::banned("x-ray", "Steve", 0),
       R"({"status":"hwid_banned","nicks":"Steve","reason":"x-ray","actor":"moderator","date_end":"2027-01-01","permanent":0})"},
      {"permanent true", Reply::json(R"({"status":"hwid_banned","permanent":true})", 403), {}},
      {"permanent a fraction", Reply::json(R"({"status":"hwid_banned","permanent":1.5})", 403), {}},
      {"permanent out of range", Reply::json(R"({"status":"hwid_banned","permanent":2147483648})", 403), {}},
      {"nicks a list", Reply::json(R"({"status":"hwid_banned","nicks":["A","B"]})", 403), {}},
      {"duplicate key", Reply::json(R"({"status":"hwid_banned","status":"ip_banned"})", 403), {}},
      {"plain text", Reply::text("you are hwid_banned", 403), {}},
      {"403 without the code", Reply::json(R"({"status":"refused","reason":"x"})", 403), {}},
      {"403 empty", Reply::status_only(403), {}},
      {"403 too long", Reply::json(R"({"status":"hwid_banned","pad":")" + std::string(kMaxAnswerBytes, 'x') + "\"}", 403), {}},
  };
  // Opened before the first case so that it covers all of them. Other modules may log, so the loop
  // at the end looks only for this module's name.
  test::LogLines log;
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    serve_check(c.reply);
    auto ban = check_device_ban("Steve");
    // Fatal, because the next line dereferences the result.
    ASSERT_EQ(ban.has_value(), c.answer.has_value());
    if (c.answer) { EXPECT_EQ(json::to_string(*ban), *c.answer); }
  }
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("minecraft::device_ban"), std::string::npos) << line;
}

TEST_F(DeviceBan, AnUnreachableServiceIsNoBan) {
  serve_check(test::auth_replies::banned());
  // Points the gate at a port that refuses connections. The ban set up above stays unreachable, so
  // an answer that did come through would be noticed.
  set_gate_base(world.svc.origin(gate, world.svc.refused_port()));
  EXPECT_FALSE(check_device_ban("Steve"));
  GATE_BASE.store(std::nullopt);
}

TEST_F(DeviceBan, TheCommandAnswersTheRecordOrNull) {
  // Without the third argument the ban is permanent: 1 with an empty end date, whereas the 0 in
  // the table above brings a date.
  serve_check(test::auth_replies::banned("x-ray"));
  auto banned = test::call_command_waiting("check_device_ban", {{"nick", "Steve"}});
  ASSERT_TRUE(banned) << banned.error();
  EXPECT_EQ(banned->dump(),
            R"({"status":"hwid_banned","nicks":"Steve","reason":"x-ray","actor":"moderator","date_end":"","permanent":1})");
  serve_check(Reply::json("{}"));
  auto clean = test::call_command_waiting("check_device_ban", {{"nick", ""}});
  ASSERT_TRUE(clean) << clean.error();
  // No ban is a successful command with a null value, not an error, even for an empty nick.
  EXPECT_TRUE(clean->is_null());
  // A nick of the wrong type fails while the arguments are read, and the error names both the
  // argument and the command.
  auto bad = test::call_command_waiting("check_device_ban", {{"nick", 3}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `nick` for command `check_device_ban`: invalid type: integer `3`, expected a string");
}

}  // namespace
}  // namespace tarvelin::minecraft
