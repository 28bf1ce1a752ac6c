#pragma once
// The service world's settings file as a release build accepts it: a release build refuses a
// settings file that changes its keys, and the network benchmarks need only the host table and
// the test CA.
#include <nlohmann/json.hpp>

#include "support/settings_file.hpp"

namespace tarvelin::bench {

inline void write_release_settings(test::ServiceWorld& world) {
  world.write_settings([](nlohmann::ordered_json& doc) {
    for (const char* pinned : {"launcher_access_token", "content_keys", "release_keys", "whitelist_keys",
                               "telemetry_public_key", "builtin_jre_archive", "builtin_jre_sha256"})
      doc.erase(pinned);
  });
}

}  // namespace tarvelin::bench
