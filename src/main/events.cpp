/*
 * Turns a game's end into JSON text and passes it to the event sink.
 */
#include "main/events.hpp"

#include <bit>

#include "core/event_sink.hpp"

namespace tarvelin {

std::string to_json_text(const GameClosed& c) { return json::to_string(c); }

// 0xFFFFFFFF becomes -1.
std::int32_t signed_exit_code(std::uint32_t status) { return std::bit_cast<std::int32_t>(status); }

void emit_game_closed(const GameClosed& closed) { emit_json_event(kGameClosedEvent, to_json_text(closed)); }

}  // namespace tarvelin
