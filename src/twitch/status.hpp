#pragma once
// Which streamers are live: a public stream-uptime service is asked about each channel in
// turn ("/twitch/uptime/<login>") and answers a short plain text. The stream counts as live
// when the answer's status is 2xx and its text holds none of "offline", "Error" and "User not
// found" (exact, case-sensitive).
//
// Logins are trimmed and lower-cased first. A blank one is skipped at once. Only a login of
// 1 to 25 of a-z, 0-9 and "_" is asked about, so page input never changes the service's
// path or query; any other login is answered not live, without a request. Every login asked
// about is followed by a 300 ms pause, the last one included, and later answers replace
// earlier ones for the same login. Each request has 5 s to connect and 10 s in all; a time-out,
// a transport failure or a body over 1 MiB means not live. Writes no log lines.
//
// Blocks for the whole round (at least 300 ms per login asked): call it from a task.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::twitch {

// Whether an answer of the uptime service means the stream is live.
bool is_live_reply(std::string_view body);

// The login trimmed and lower-cased; none when nothing is left.
std::optional<std::string> normalised_login(std::string_view login);

// Whether a normalised login may be put into the service's path.
bool is_channel_login(std::string_view login);

// One member per non-blank login, keyed by its normalised form.
std::map<std::string, bool> check_broadcast(const std::vector<std::string>& logins);

// Registers `check_broadcast` with the dispatcher.
void register_broadcast_commands();

}  // namespace tarvelin::twitch
