#pragma once
// The "game-closed" event, sent by the exit watch when the game process ends.
//
// The other events and the window requests go through the event sink (core/event_sink.hpp);
// the launch progress is launcher/launch_status.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json_record.hpp"

namespace tarvelin {

inline constexpr std::string_view kGameClosedEvent = "game-closed";

// The end of the game process; `exit_code` is null when none could be read.
struct GameClosed {
  bool crashed = false;
  std::optional<std::int32_t> exit_code;
};

namespace json {
template <>
struct Record<GameClosed> {
  static constexpr std::string_view name = "GameClosed";
  static constexpr auto fields = std::tuple{json::field("crashed", &GameClosed::crashed),
                                            json::field("exit_code", &GameClosed::exit_code)};
};
}  // namespace json

std::string to_json_text(const GameClosed& closed);

// The exit status as the page sees it: the 32 bits read as a signed number.
std::int32_t signed_exit_code(std::uint32_t status);

void emit_game_closed(const GameClosed& closed);

}  // namespace tarvelin
