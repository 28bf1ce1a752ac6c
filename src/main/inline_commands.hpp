#pragma once
// The small synchronous commands the dispatcher answers in place, without a module of their
// own. Arms whose modules are not built yet stay unregistered (they answer "не реализовано").
#include <nlohmann/json.hpp>

namespace tarvelin {

void register_inline_commands();

// The whitelist status answered while none has been published: state "unknown", an empty
// reason and zero counts and times.
nlohmann::json unknown_whitelist_status();

}  // namespace tarvelin
