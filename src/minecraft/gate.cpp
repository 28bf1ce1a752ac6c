/*
 * Asks the auth service for the entry permission and gives it back. Both calls build an API
 * client, send a signed post of the same JSON body and turn the outcome into a status with an
 * optional body. Asking repeats the post while no status arrives, then reads a 2xx body as the
 * reply and sorts any other status into a marker or a player's text. Giving back posts once and
 * reports failures as plain text.
 */
#include "minecraft/gate.hpp"

#include <chrono>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/gate_base.hpp"
#include "launcher/tuning.hpp"
#include "launcher/uitext.hpp"
#include "utils/http_clients.hpp"
#include "utils/install_key.hpp"

namespace tarvelin::minecraft {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "Tarvelin::minecraft::gate";
constexpr int kAttempts = 3;
constexpr auto kPauseStep = 1200ms;
constexpr std::string_view kEmptyNick = "Не указан игровой ник";

// Which refusal a non-2xx body names; the service's code may stand anywhere in the text,
// and the first row that matches decides.
Result<SessionReply> refusal(long status, const std::string& body) {
  // These two come before the table and skip its texts: the marker must lead and the body follow
  // unchanged, since callers tell these refusals by that prefix.
  if (body.find("_banned") != std::string::npos) return fail(cat(kHwidBannedMarker, body));
  if (body.find("update_required") != std::string::npos) return fail(cat(kUpdateRequiredMarker, body));
  struct Row {
    std::string_view code;
    std::string_view key;
  };
  // Order matters: "install_" is also found in "install_limit", so it stands last; placed earlier,
  // it would give a limit refusal the rejected text.
  static constexpr Row kRows[] = {{"bad_nick", "gate.bad_nick"},
                                  {"bad_hwid", "gate.bad_hwid"},
                                  {"rate_limited", "gate.rate_limited"},
                                  {"install_limit", "gate.install_limit"},
                                  {"install_", "gate.install_rejected"}};
  // Used when no row matches: a 403 without a known code gives "gate.refused", a 500 gives
  // "gate.error".
  std::string_view key = status == 403 ? "gate.refused" : "gate.error";
  for (const Row& row : kRows) {
    if (body.find(row.code) != std::string::npos) {
      key = row.key;
      break;
    }
  }
  std::string text = ui_text(key);
  log::warn(kTarget, cat("[Gate] Отказ: HTTP ", status, " ", body));
  return fail(std::move(text));
}

}  // namespace

std::string session_request_body(std::string_view nick, std::string_view hwid, std::optional<SessionProbe> probe) {
  return json::to_string(SessionRequest{std::string(nick), std::string(hwid), TARVELIN_VERSION, probe});
}

http::Outcome signed_auth_post(const http::Client& client, std::string_view path, std::string_view body) {
  http::Request request;
  request.method = "POST";
  request.url = gate_url(path);
  request.headers = {{"content-type", "application/json"}};
  request.body = std::string(body);
  request.timeout = std::chrono::seconds(gate_tuning().timeout_secs);
  request.max_body = kMaxAnswerBytes;
  // Copied first because the call below moves `request` away while still needing its URL, and the
  // order in which arguments are evaluated is not fixed.
  const std::string url = request.url;
  return client.send(utils::sign_request(std::move(request), "POST", url, body));
}

std::optional<AuthAnswer> auth_answer(http::Outcome outcome) {
  if (outcome) return AuthAnswer{outcome->status, std::move(outcome->body)};
  // An error with status 0 means no answer came; any other, such as a 200 whose body was too long,
  // keeps its status and loses only the body.
  if (outcome.error().status == 0) return std::nullopt;
  return AuthAnswer{outcome.error().status, std::nullopt};
}

SessionReply read_session_reply(std::string_view body) {
  return json::read<SessionReply>(body).value_or(SessionReply{});
}

Result<SessionReply> request_session(std::string_view nickname, std::string_view hwid,
                                     std::optional<SessionProbe> probe) {
  const std::string_view nick = text::trim(nickname);
  if (nick.empty()) return fail(std::string(kEmptyNick));
  auto client = utils::build_api_client();
  if (!client) return fail(client.error());
  const std::string body = session_request_body(nick, hwid, probe);

  std::optional<AuthAnswer> answer;
  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    http::Outcome outcome = signed_auth_post(*client, kSessionPath, body);
    // A status ends the loop even when the body was lost, so a 500 is not tried again; only errors
    // with status 0 are.
    if (outcome || outcome.error().status != 0) {
      answer = auth_answer(std::move(outcome));
      break;
    }
    last_error = outcome.error().text;
    log::warn(kTarget, cat("[Gate] Попытка ", attempt, "/", kAttempts, " не удалась: ", last_error));
    // The pause grows with the attempt number, and none follows the last attempt.
    if (attempt < kAttempts) clock().sleep_for(kPauseStep * attempt);
  }
  if (!answer) {
    // The attempt count is spelled out here and has to change together with `kAttempts`.
    return fail(ui_text_fmt("gate.unreachable", {{"attempts", "3"}, {"error", last_error}}));
  }
  if (answer->status >= 200 && answer->status <= 299) {
    log::info(kTarget, cat("[Gate] Разрешение на вход получено для ", nickname));
    // A lost body is read as empty text, so a 2xx still succeeds, with default fields.
    return read_session_reply(answer->body.value_or(std::string()));
  }
  return refusal(answer->status, answer->body.value_or(std::string()));
}

Status revoke_session(std::string_view nickname, std::string_view hwid) {
  auto client = utils::build_api_client();
  if (!client) return fail(client.error());
  http::Outcome outcome = signed_auth_post(*client, kRevokePath, session_request_body(text::trim(nickname), hwid, std::nullopt));
  // Taken before the next statement moves `outcome` away; `auth_answer` does not pass the error
  // text on.
  const std::string transport_error = outcome ? std::string() : outcome.error().text;
  auto answer = auth_answer(std::move(outcome));
  if (!answer) return fail(cat("сеть: ", transport_error));
  if (answer->status < 200 || answer->status > 299) return fail(cat("HTTP ", answer->status));
  log::info(kTarget, cat("[Gate] Разрешение отозвано для ", nickname));
  return {};
}

}  // namespace tarvelin::minecraft
