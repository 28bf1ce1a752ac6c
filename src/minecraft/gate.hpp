#pragma once
// The launcher's side of the maker's auth service (the "gate"): the signed post every
// permission call makes, and the entry permission itself, asked for before and renewed during
// play, and given back at the end. The service's address is `gate_url` (launcher/gate_base).
//
// The service keeps the permission; the launcher keeps no token and names the player by
// nickname, device fingerprint and request signature alone. Every call builds its own API
// client and blocks its thread for up to the gate time-out per attempt: run them as tasks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace tarvelin::minecraft {

// What one heartbeat cycle saw of the connections to the game server.
struct SessionProbe {
  bool game_connected = false;
  std::uint32_t foreign_connections = 0;
};

// The body of the three permission calls, written compact in this key order; "session" is
// left out when the call carries no probe.
struct SessionRequest {
  std::string nick;
  std::string hwid;
  std::string version;
  std::optional<SessionProbe> session;
};

// A moderator's kick; each text empty when the service leaves it out.
struct KickNotice {
  std::string reason;
  std::string actor;
  std::string at;
};

// A granted permission: where the game server is, and a kick when there is one.
struct SessionReply {
  std::string watch_host;
  std::uint16_t watch_port = 0;
  std::optional<KickNotice> kick;
};

// An error of `request_session` that begins with one of these carries the service's answer
// body, unchanged, right behind it; every other error is a finished text for the player.
inline constexpr std::string_view kHwidBannedMarker = "__HWID_BANNED__";
inline constexpr std::string_view kUpdateRequiredMarker = "__UPDATE_REQUIRED__";

inline constexpr std::string_view kSessionPath = "/api/v1/session";
inline constexpr std::string_view kRevokePath = "/api/v1/session/revoke";
inline constexpr std::string_view kSessionCheckPath = "/api/v1/session/check";

// The compact `SessionRequest` text of a nickname (as given) and fingerprint, at this
// launcher's version.
std::string session_request_body(std::string_view nick, std::string_view hwid,
                                 std::optional<SessionProbe> probe = std::nullopt);

// Answer bodies read into memory are cut off here; a longer one counts as unreadable.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

// One signed JSON POST of `body` to `path` under `gate_url`, with the gate time-out of the
// live settings as its total time-out. Signed afresh on every call, so a retry carries its
// own time stamp and nonce. Answers the response, whatever its status, or the transport error.
http::Outcome signed_auth_post(const http::Client& client, std::string_view path, std::string_view body);

// What an auth-service call got back: the status, and the body when it arrived whole.
struct AuthAnswer {
  long status = 0;
  std::optional<std::string> body;  // none when it could not be read or was too long
};
// Nothing when no status arrived (connection, TLS, time-out before the answer).
std::optional<AuthAnswer> auth_answer(http::Outcome outcome);

// The empty reply for a body that is not a readable `SessionReply` (a repeated key or a wrong
// type anywhere, the kick included).
SessionReply read_session_reply(std::string_view body);

// Asks for, or renews, the entry permission of the trimmed nickname and the fingerprint.
// Transport errors are tried three times in all, 1.2 s and 2.4 s apart (the process clock's
// sleeper); any answer with a status ends the attempts. A 2xx answer is never an error. A
// refusal is a finished text for the player, or a marker followed by the service's body.
Result<SessionReply> request_session(std::string_view nickname, std::string_view hwid,
                                     std::optional<SessionProbe> probe = std::nullopt);

// Gives the permission back; one attempt. Fails with "сеть: …" or "HTTP <status>".
Status revoke_session(std::string_view nickname, std::string_view hwid);

}  // namespace tarvelin::minecraft

template <>
struct tarvelin::json::Record<tarvelin::minecraft::SessionProbe> {
  using R = tarvelin::minecraft::SessionProbe;
  static constexpr std::string_view name = "SessionProbe";
  static constexpr auto fields = std::tuple{json::field("game_connected", &R::game_connected, json::or_default),
                                            json::field("foreign_connections", &R::foreign_connections, json::or_default)};
};

template <>
struct tarvelin::json::Record<tarvelin::minecraft::SessionRequest> {
  using R = tarvelin::minecraft::SessionRequest;
  static constexpr std::string_view name = "SessionRequest";
  static constexpr auto fields = std::tuple{json::field("nick", &R::nick, json::or_default),
                                            json::field("hwid", &R::hwid, json::or_default),
                                            json::field("version", &R::version, json::or_default),
                                            json::field("session", &R::session).omit_when_empty()};
};

template <>
struct tarvelin::json::Record<tarvelin::minecraft::KickNotice> {
  using R = tarvelin::minecraft::KickNotice;
  static constexpr std::string_view name = "KickNotice";
  static constexpr auto fields = std::tuple{json::field("reason", &R::reason, json::or_default),
                                            json::field("actor", &R::actor, json::or_default),
                                            json::field("at", &R::at, json::or_default)};
};

template <>
struct tarvelin::json::Record<tarvelin::minecraft::SessionReply> {
  using R = tarvelin::minecraft::SessionReply;
  static constexpr std::string_view name = "SessionReply";
  static constexpr auto fields = std::tuple{json::field("watch_host", &R::watch_host, json::or_default),
                                            json::field("watch_port", &R::watch_port, json::or_default),
                                            json::field("kick", &R::kick)};
};
