#pragma once
// The remote settings rebuilt from the verified live document.
//
// The live document is the only source: its "settings", then "conditions" (winning), the
// community links, the "gate" endpoint and the mirror lists are laid over the built-in
// defaults, never merged with the saved file. Without a verified document the saved
// `remote_settings.json` (or the defaults) serves. Either way the auth-service base is handed
// on and the result is written back to `remote_settings.json`, silently on failure.
#include <nlohmann/json.hpp>

#include "launcher/live.hpp"
#include "launcher/remote_config.hpp"

namespace tarvelin {

// The working object of a verified document, before it is read as `RemoteConfig`.
nlohmann::json remote_config_object(const Live& live);

// The record the document gives: the working object read strictly, or the defaults for all
// fields when any value has the wrong type.
RemoteConfig remote_config_from_live(const Live& live);

// Fetches the live document and answers the current remote settings. Never fails; blocks.
RemoteConfig fetch_remote_config();

}  // namespace tarvelin
