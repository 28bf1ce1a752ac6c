// The auth service's ready-made calls answer as the launcher's gate client expects them to.
#include "support/auth_service.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/raw_fetch.hpp"

namespace tarvelin::test {
namespace {

// Sends each call once to a single double, so the requests it records can be counted afterwards.
TEST(AuthService, DefaultAnswers) {
  ServiceDouble svc;
  AuthAnswers answers;
  answers.require_signatures = false;  // the answers are under test here, signatures apart
  // The slash makes the query carry abc%2F123, so the editor case passes only if the value is
  // decoded before the lookup, while plain abc must not match as a prefix.
  answers.editors = {"abc/123"};
  serve_auth(svc, answers);
  struct Case {
    std::string method, target;
    long status;
    std::string body;
  } cases[] = {
      {"POST", "/api/v1/session", 200, R"({"watch_host":"127.0.0.1","watch_port":25565})"},
      {"POST", "/api/v1/session/revoke", 200, ""},
      {"POST", "/api/v1/session/check", 200, "{}"},
      {"GET", "/api/v1/server?t=17", 200,
       R"({"state":"online","players":3,"max":100,"mode":"on","note":"","guard":true})"},
      {"GET", "/api/v1/news/editor?hwid=abc%2F123", 200, R"({"editor":true})"},
      {"GET", "/api/v1/news/editor?hwid=abc", 200, R"({"editor":false})"},
      {"GET", "/api/v1/news/editor", 200, R"({"editor":false})"},
      {"GET", "/api/v1/session", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    FetchOptions opt;
    opt.method = c.method;
    opt.body = R"({"nick":"Steve","hwid":"abc/123","version":"7.0.0"})";
    const auto got = fetch(svc, svc.url(hosts::gate, c.target), opt);
    // A failed transfer ends the test here, since its status and body would mean nothing; a wrong
    // status or body lets the remaining cases run.
    ASSERT_EQ(got.code, CURLE_OK) << got.error;
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
  }
  // The table also sends a GET to this path, so the method filter is what leaves exactly one
  // request.
  const auto sessions = svc.find(hosts::gate, "/api/v1/session", "POST");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].body, R"({"nick":"Steve","hwid":"abc/123","version":"7.0.0"})");
}

// Refusals carry the codes the gate client looks for in the body.
TEST(AuthService, RefusalsCarryTheirCodes) {
  struct Case {
    Reply reply;
    long status;
    std::string must_contain;
  } cases[] = {
      {auth_replies::banned("x-ray"), 403, "_banned"},
      {auth_replies::update_required("7.2.0"), 403, "update_required"},
      {auth_replies::refused("rate_limited", 429), 429, "rate_limited"},
      {auth_replies::kicked("spam", "mod", "12:00"), 200, R"("kick":{"reason":"spam")"},
  };
  for (auto& c : cases) {
    // A new double for each case keeps the routes and recorded requests of one refusal out of the
    // next.
    ServiceDouble svc;
    AuthAnswers answers;
    answers.require_signatures = false;  // the answers are under test here, signatures apart
    // One reply serves both calls, so the inner loop shows that the entry and device-ban routes
    // pass status and body on alike.
    answers.session = c.reply;
    answers.check = c.reply;
    serve_auth(svc, answers);
    for (const char* path : {auth_paths::session, auth_paths::check}) {
      SCOPED_TRACE(std::string(path) + " " + c.must_contain);
      FetchOptions opt;
      opt.method = "POST";
      const auto got = fetch(svc, svc.url(hosts::gate, path), opt);
      EXPECT_EQ(got.status, c.status);
      EXPECT_NE(got.body.find(c.must_contain), std::string::npos) << got.body;
      // The substring search alone would accept a cut-off body; this also requires the whole text
      // to parse.
      EXPECT_TRUE(nlohmann::json::accept(got.body)) << got.body;
    }
  }
  // Parsed as ordered_json because the plain json type sorts its keys, which would put actor first
  // and hide the order being compared.
  const auto ban = nlohmann::ordered_json::parse(auth_replies::banned("x-ray", "A, B", 0).body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : ban.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "nicks", "reason", "actor", "date_end", "permanent"}));
  // A JSON false does not equal the number 0 here, so this also pins the field's type.
  EXPECT_EQ(ban["permanent"], 0);
}

}  // namespace
}  // namespace tarvelin::test
