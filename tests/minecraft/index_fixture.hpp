#pragma once
// Build index documents for tests: `files` entries "mods/m<i>.jar" with made-up digests.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace tarvelin::test {

// An index document with `with_digest` files carrying a digest and `empty` files with an
// empty one.
inline nlohmann::ordered_json index_document(std::size_t with_digest, std::size_t empty = 0) {
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < with_digest + empty; ++i) {
    std::string digest = i < with_digest ? std::string(63, '0') + std::to_string(i % 10) : std::string();
    files["mods/m" + std::to_string(i) + ".jar"] = {{"sha256", digest}, {"size", i}};
  }
  return {{"schema", 3}, {"base_url", "https://dl.example/pack/"}, {"files", files}};
}

}  // namespace tarvelin::test
