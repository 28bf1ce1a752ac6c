#pragma once
// The auth service's calls as a ready-made route set on the service double's gate host:
//   POST /api/v1/session         entry permission (granted by default)
//   POST /api/v1/session/revoke  give it back (200)
//   POST /api/v1/session/check   device-ban check (no ban by default)
//   GET  /api/v1/server          server status document (open, guard on, by default)
//   GET  /api/v1/news/editor     {"editor":true} for the fingerprints in `editors`, else false
// The four calls the launcher signs (the three POSTs and the editor check) refuse requests
// without a valid signature with 401 while `require_signatures` is set.
// Each answer is an ordinary `Reply`, so it can carry faults and delays too. Calling
// `serve_auth` again replaces the answers; `ServiceDouble::on` can replace a single call.
#include <set>
#include <string>

#include "support/service_double.hpp"

namespace tarvelin::test {

namespace auth_paths {
inline constexpr const char* session = "/api/v1/session";
inline constexpr const char* revoke = "/api/v1/session/revoke";
inline constexpr const char* check = "/api/v1/session/check";
inline constexpr const char* server = "/api/v1/server";
inline constexpr const char* editor = "/api/v1/news/editor";
}  // namespace auth_paths

struct AuthAnswers {
  Reply session = Reply::json(R"({"watch_host":"127.0.0.1","watch_port":25565})");
  Reply revoke = Reply::status_only(200);
  Reply check = Reply::json("{}");
  Reply server = Reply::json(
      R"({"state":"online","players":3,"max":100,"mode":"on","note":"","guard":true})");
  std::set<std::string> editors;  // device fingerprints allowed to edit news
  bool require_signatures = true;
};

// Installs the five calls on `hosts::gate`.
void serve_auth(ServiceDouble& svc, AuthAnswers answers = {});

// Refusals as the service words them (status 403 unless told otherwise).
namespace auth_replies {
// A device ban: the body is a ban record whose "status" is "hwid_banned".
Reply banned(const std::string& reason = "cheats", const std::string& nicks = "Steve",
             int permanent = 1);
// A launcher too old: {"error":"update_required","min_version":…}.
Reply update_required(const std::string& min_version);
// Another refusal code ("bad_nick", "rate_limited", "install_limit", …) as {"error":code}.
Reply refused(const std::string& code, int status = 403);
// A granted permission whose reply carries a moderator's kick.
Reply kicked(const std::string& reason, const std::string& actor, const std::string& at);
}  // namespace auth_replies

}  // namespace tarvelin::test
