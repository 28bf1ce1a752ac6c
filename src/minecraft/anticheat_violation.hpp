#pragma once
// What every anticheat finding that calls for a measure ends in. In enforcing mode (the live
// settings' `close_game`) the running game is ended, the finding is reported and the page is
// told with "anticheat-violation"; in observe mode the finding is only logged and reported.
//
// The game is ended only while `GAME_PID` still names the process the finding was made for:
// a scan or monitor cycle may outlast its game, and ending nothing must also leave
// `CLOSED_BY_ANTICHEAT` alone, or the next game's real crash would read as closed by the
// anticheat. The report and the event go out either way.
//
// Log target `Tarvelin::minecraft::anticheat`. Runs as a task; the tree kill runs on the pool
// for blocking work.
#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json_record.hpp"

namespace tarvelin::minecraft {

// Set just before the anticheat ends the game's process tree; the exit watch exchanges it for
// clear when the game has ended and then treats the end as no crash.
inline std::atomic<bool> CLOSED_BY_ANTICHEAT{false};

inline constexpr std::string_view kAnticheatViolationEvent = "anticheat-violation";

// The page's payload of "anticheat-violation".
struct AnticheatViolation {
  std::string username;
  std::string file;    // a file name, or the lower-cased name of a forbidden process
  std::string reason;  // the caller's fixed text
};

// True in enforcing mode, false in observe mode. `pid` 0: no game to end.
asio::awaitable<bool> handle_violation(std::string player, std::string file, std::string reason, std::uint32_t pid);

}  // namespace tarvelin::minecraft

template <>
struct tarvelin::json::Record<tarvelin::minecraft::AnticheatViolation> {
  using T = tarvelin::minecraft::AnticheatViolation;
  static constexpr std::string_view name = "AnticheatViolation";
  static constexpr auto fields = std::tuple{json::field("username", &T::username), json::field("file", &T::file),
                                            json::field("reason", &T::reason)};
};
