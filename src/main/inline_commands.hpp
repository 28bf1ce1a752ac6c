#pragma once
// The small synchronous commands the dispatcher answers in place, without a module of their
// own. Arms whose modules are not built yet stay unregistered (they answer "не реализовано").
#include <nlohmann/json.hpp>

namespace tarvelin {

void register_inline_commands();

}  // namespace tarvelin
