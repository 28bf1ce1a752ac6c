#pragma once
// The auth service's base address, shared by the permission calls, the device-ban check, the
// server status and the news editor's services.
//
// `GATE_BASE` is empty until `set_gate_base` stores a value; `gate_url` then uses the built-in
// base, the `gate_base` build setting (`DEFAULT_GATE_BASE`). Callers hand `set_gate_base` whatever the live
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

// The built-in base address: the `gate_base` build setting.
std::string DEFAULT_GATE_BASE();

// The current base (GATE_BASE when it holds a value, else DEFAULT_GATE_BASE) followed directly
// by `path`; no separator is added, so callers pass paths beginning with "/" (or "" for the
// base alone).
std::string gate_url(std::string_view path);

}  // namespace tarvelin
