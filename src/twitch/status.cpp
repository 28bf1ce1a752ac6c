/*
 * Asks an uptime service over HTTPS about one channel after another and gathers the answers in a
 * map. check_broadcast cleans a login with normalised_login, lets is_channel_login decide whether
 * it may go into the URL, then has ask_is_live fetch the reply and is_live_reply judge its text.
 * The registered command wraps this round and turns the map into its answer object.
 */
#include "twitch/status.hpp"

#include <chrono>
#include <cstddef>

#include "core/build_settings.hpp"
#include "core/clock.hpp"
#include "core/command_registry.hpp"
#include "core/http.hpp"
#include "core/http_text.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"

namespace tarvelin::twitch {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLongestLogin = 25;
constexpr std::size_t kReplyLimit = std::size_t{1} << 20;
constexpr auto kPause = 300ms;

// A client of its own for each login, as plain as the service expects: no User-Agent.
http::ClientSettings uptime_client_settings() {
  http::ClientSettings s;
  s.connect_timeout = 5s;
  s.total_timeout = 10s;
  return s;
}

// A failure at any step ends as false, so the caller cannot tell an offline channel from a service
// that did not answer.
bool ask_is_live(std::string_view login) {
  auto client = http::Client::create(uptime_client_settings());
  if (!client) return false;
  http::Request request;
  request.url = cat("https://", build_settings().uptime_host, "/twitch/uptime/", login);
  request.max_body = kReplyLimit;
  auto outcome = client->send(request);
  // An error page (a missing route, a failing service) says nothing about the stream.
  if (!outcome || !outcome->success()) return false;
  return is_live_reply(http::decode_text(outcome->body, outcome->header("Content-Type").value_or("")));
}

}  // namespace

// Judges by absence: one marker anywhere gives false, and a body with none of them, an empty one
// included, gives true. The caller therefore has to rule out error pages by their status first.
bool is_live_reply(std::string_view body) {
  for (std::string_view marker : {"offline", "Error", "User not found"}) {
    if (body.find(marker) != std::string_view::npos) return false;
  }
  return true;
}

std::optional<std::string> normalised_login(std::string_view login) {
  std::string lowered = text::to_lower(text::trim(login));
  if (lowered.empty()) return std::nullopt;
  return lowered;
}

// Expects the output of normalised_login: capitals are outside the accepted set, so "Foo" fails
// here while "foo" passes.
bool is_channel_login(std::string_view login) {
  if (login.empty() || login.size() > kLongestLogin) return false;
  for (char c : login) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// For example, " Foo ", "foo", "a-b" and "" lead to two requests, both for foo, and to a map of
// two members: a-b as false and foo with the later answer.
std::map<std::string, bool> check_broadcast(const std::vector<std::string>& logins) {
  std::map<std::string, bool> live;
  for (const auto& given : logins) {
    auto login = normalised_login(given);
    if (!login) continue;
    if (!is_channel_login(*login)) {
      live.insert_or_assign(*login, false);
      continue;
    }
    live.insert_or_assign(*login, ask_is_live(*login));
    clock().sleep_for(kPause);
  }
  return live;
}

void register_broadcast_commands() {
  register_command("check_broadcast", [](const CommandArgs& args) -> Result<CommandAnswer> {
    auto logins = args.text_list("logins");
    if (!logins) return fail(logins.error());
    CommandAnswer answer = CommandAnswer::object();
    for (const auto& [login, live] : check_broadcast(*logins)) answer[login] = live;
    return answer;
  });
}

}  // namespace tarvelin::twitch
