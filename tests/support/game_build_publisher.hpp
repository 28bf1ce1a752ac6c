#pragma once
// A game build published on a running service double's download host, for whole-folder work
// (verification, reset): `count` plain files under mods/ and config/, a protected
// "options.txt", the game's version manifest naming one library, and one archive unpacked
// into kubejs/assets, with the signed index on the download host's index address.
#include <cstddef>
#include <map>
#include <string>

#include "support/settings_file.hpp"

namespace tarvelin::test {

struct PublishedBuild {
  static constexpr const char* kIndexPath = "/cloud/index_v3.json";
  static constexpr const char* kLibrary = "org/example/lib/1.0/lib-1.0.jar";
  static constexpr const char* kLibraryBody = "the library";

  std::map<std::string, std::string> bodies;  // index key → bytes
  std::string index_body;                     // the signed document as served
};

PublishedBuild publish_game_build(ServiceWorld& world, std::size_t count);

}  // namespace tarvelin::test
