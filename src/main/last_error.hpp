#pragma once
// The text of the most recent launch error, kept so the page can ask for it after the event
// that reported it has passed. Starts empty, is never cleared; each store replaces the last.
#include <string>

#include "core/rwslot.hpp"

namespace tarvelin {

extern RwSlot<std::string> LAST_ERROR;

// Writes "[ERROR] <message>\n" to standard error (always, first), then stores the message.
// A poisoned slot keeps its old value. Any thread; never fails.
void set_last_error(std::string message) noexcept;

// A copy of the stored text; the empty text when nothing is stored or the slot is poisoned.
std::string last_error();

}  // namespace tarvelin
