#include "main/events.hpp"

#include <bit>

#include "core/event_sink.hpp"
#include "core/json.hpp"

namespace tarvelin {

std::string to_json_text(const GameClosed& c) {
  json::Writer w;
  w.begin_object();
  w.key("crashed");
  w.boolean(c.crashed);
  w.key("exit_code");
  if (c.exit_code) {
    w.number(std::int64_t{*c.exit_code});
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

std::int32_t signed_exit_code(std::uint32_t status) { return std::bit_cast<std::int32_t>(status); }

void emit_game_closed(const GameClosed& closed) { emit_json_event(kGameClosedEvent, to_json_text(closed)); }

}  // namespace tarvelin
