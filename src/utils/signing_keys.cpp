// The keyrings come from the build settings table, which holds the maker's public keys as its
// built-in values; the matching private keys stay with the maker's publishing tools.
#include "core/build_settings.hpp"
#include "utils/signing.hpp"

namespace tarvelin {

const Keyring& CONTENT_KEYS() { return build_settings().content_keys; }
const Keyring& RELEASE_KEYS() { return build_settings().release_keys; }
const Keyring& WHITELIST_KEYS() { return build_settings().whitelist_keys; }

}  // namespace tarvelin
