/*
 * Registers canned answers for the gate host's five auth calls on a service double and builds the
 * refusal and kick replies a test can put in their place. A test fills an AuthAnswers, assigning a
 * built Reply to a field where it wants one, and passes it by value to serve_auth, which moves
 * each answer into its route. A set passed as a named variable therefore stays usable for another
 * call.
 */
#include "support/auth_service.hpp"

#include <nlohmann/json.hpp>

namespace tarvelin::test {

void serve_auth(ServiceDouble& svc, AuthAnswers answers) {
  if (answers.require_signatures) {
    svc.require_signature(hosts::gate, "POST", auth_paths::session);
    svc.require_signature(hosts::gate, "POST", auth_paths::revoke);
    svc.require_signature(hosts::gate, "POST", auth_paths::check);
    svc.require_signature(hosts::gate, "GET", auth_paths::editor);
  }
  svc.on(hosts::gate, "POST", auth_paths::session, std::move(answers.session));
  svc.on(hosts::gate, "POST", auth_paths::revoke, std::move(answers.revoke));
  svc.on(hosts::gate, "POST", auth_paths::check, std::move(answers.check));
  svc.on(hosts::gate, "GET", auth_paths::server, std::move(answers.server));
  // The handler owns the fingerprint set, so later changes to the caller's set don't reach the
  // route. A request with no hwid gets false.
  svc.on(hosts::gate, "GET", auth_paths::editor,
         [editors = std::move(answers.editors)](const RecordedRequest& r) {
           const auto hwid = r.query_param("hwid");
           const bool editor = hwid && editors.contains(*hwid);
           return Reply::json(editor ? R"({"editor":true})" : R"({"editor":false})");
         });
}

namespace auth_replies {

Reply banned(const std::string& reason, const std::string& nicks, int permanent) {
  nlohmann::ordered_json ban;
  ban["status"] = "hwid_banned";
  ban["nicks"] = nicks;
  ban["reason"] = reason;
  ban["actor"] = "moderator";
  ban["date_end"] = permanent ? "" : "2027-01-01";
  // Stored as the int it arrives as, so the body carries 1 or 0, not true or false.
  ban["permanent"] = permanent;
  return Reply::json(ban.dump(), 403);
}

Reply update_required(const std::string& min_version) {
  nlohmann::ordered_json body;
  body["error"] = "update_required";
  body["min_version"] = min_version;
  return Reply::json(body.dump(), 403);
}

Reply refused(const std::string& code, int status) {
  nlohmann::ordered_json body;
  body["error"] = code;
  return Reply::json(body.dump(), status);
}

Reply kicked(const std::string& reason, const std::string& actor, const std::string& at) {
  nlohmann::ordered_json body;
  body["watch_host"] = "127.0.0.1";
  body["watch_port"] = 25565;
  // The JSON library reads a braced list of pairs that start with strings as an object.
  body["kick"] = {{"reason", reason}, {"actor", actor}, {"at", at}};
  return Reply::json(body.dump());
}

}  // namespace auth_replies
}  // namespace tarvelin::test
