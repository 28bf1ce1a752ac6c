/*
 * Makes a small game build in memory and registers its parts as replies of the service double,
 * ending with the signed index. One helper both stores a file's body and serves it, so the digests
 * and sizes computed later from the stored bodies match what is downloaded. The index must
 * therefore be put together after the last file is added.
 */
#include "support/game_build_publisher.hpp"

#include <nlohmann/json.hpp>

#include "core/digest.hpp"
#include "core/strings.hpp"
#include "minecraft/vanilla_libraries.hpp"
#include "support/service_double.hpp"
#include "support/zip_writer.hpp"

namespace tarvelin::test {

PublishedBuild publish_game_build(ServiceWorld& world, std::size_t count) {
  PublishedBuild build;
  auto add = [&](const std::string& key, const std::string& body) {
    build.bodies[key] = body;
    world.svc.on(hosts::download, "GET", "/pack/" + key, Reply::bytes(body));
  };
  for (std::size_t i = 0; i < count; ++i) {
    // A count of 4 gives config/c0.toml, mods/m1.jar, mods/m2.jar and config/c3.toml.
    std::string key = i % 3 == 0 ? cat("config/c", i, ".toml") : cat("mods/m", i, ".jar");
    add(key, cat("file ", i, std::string(i % 40, 'x')));
  }
  add("options.txt", "fov:70\n");
  // Served outside /pack/ and left out of `bodies`, so the library is reached only through the
  // manifest's url.
  world.svc.on(hosts::download, "GET", cat("/lib/", PublishedBuild::kLibrary), Reply::bytes(PublishedBuild::kLibraryBody));
  const std::string library_body = PublishedBuild::kLibraryBody;
  nlohmann::json artifact = {{"path", PublishedBuild::kLibrary},
                             {"url", world.svc.launcher_url(hosts::download, cat("/lib/", PublishedBuild::kLibrary))},
                             {"sha1", digest::sha1_hex(library_body)},
                             {"size", library_body.size()}};
  add(std::string(minecraft::kVanillaManifest),
      nlohmann::json{{"id", "1.21.1"}, {"libraries", {{{"name", "org.example:lib:1.0"}, {"downloads", {{"artifact", artifact}}}}}}}
          .dump());

  // Kept out of `bodies` too, which lists the archive in the index under "archives" and not under
  // "files".
  std::string pack = zip_bytes({{"readme.txt", "from the pack"}, {"deep/a.txt", "a"}});
  world.svc.on(hosts::download, "GET", "/pack/pack.zip", Reply::bytes(pack));

  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (auto& [key, body] : build.bodies) files[key] = {{"sha256", digest::sha256_hex(body)}, {"size", body.size()}};
  nlohmann::ordered_json doc = {
      {"schema", 3},
      {"base_url", world.svc.launcher_url(hosts::download, "/pack/")},
      {"managed_dirs", {"mods", "config"}},
      {"files", files},
      {"archives",
       {{"pack.zip", {{"sha256", digest::sha256_hex(pack)}, {"size", pack.size()}, {"extract_to", "kubejs\\assets"}}}}}};
  build.index_body = doc.dump();
  world.svc.serve_signed(hosts::download, PublishedBuild::kIndexPath, build.index_body, world.keys.content());
  return build;
}

}  // namespace tarvelin::test
