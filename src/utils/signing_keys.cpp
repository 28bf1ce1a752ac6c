// The built-in keyrings. The public keys are values of the build: the maker's publishing tools
// hold the matching private keys.
#include "utils/signing.hpp"

namespace tarvelin {

const Keyring& CONTENT_KEYS() {
  static const Keyring keys{{"content-2026-09", "F/GeQvqN0qXaLjTSxaH8G34+hFxIYesvdYJFP0QB7YY="},
                            {"content-reserve", "nM3zm87hFkFlzumkLt1SbuMzzvYnQG+kZjphxgzW/2A="}};
  return keys;
}

const Keyring& RELEASE_KEYS() {
  static const Keyring keys{{"release-2026-09", "RoSHhfo8GUoVPPjtVZzbn9hEZMTIlWuhCtddJ7lY69g="},
                            {"release-reserve", "ovGuFRe8h+gHI+eL5R2IaWYyI+5dDxcO0MBJLIEVw7c="}};
  return keys;
}

const Keyring& WHITELIST_KEYS() {
  static const Keyring keys{{"whitelist-2026-09", "hacAv8DFkz/+8d0brLImYFqz7T7T7HHWwqgnCMqYiQI="},
                            {"whitelist-reserve", "OCbjtxe+WCvByQWC+988mUeUw4x7T/oOb0504ehqa1A="}};
  return keys;
}

}  // namespace tarvelin
