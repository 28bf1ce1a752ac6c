#pragma once
// The auth service's base address.
//
// `GATE_BASE` is empty until `set_gate_base` stores a value; readers then use the built-in
// `default_gate_base` of the build settings. Callers hand `set_gate_base` whatever the live
// document or the remote settings carry; anything but a usable "https://" address is ignored
// without a word, so a bad document can never point the permission calls at plain HTTP.
#include <string>
#include <string_view>

#include "core/rwslot.hpp"

namespace tarvelin {

extern RwSlot<std::string> GATE_BASE;

// Trims Unicode white space and every trailing "/", then stores the text when it begins
// with "https://" (exactly, lower case) and is longer than the scheme. A new value logs one
// INFO line; an equal one changes nothing. A poisoned slot ignores the call. Never fails.
void set_gate_base(std::string_view base);

}  // namespace tarvelin
