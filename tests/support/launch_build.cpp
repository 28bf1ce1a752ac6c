/*
 * Publishes what a launch downloads: a vanilla manifest, a NeoForge manifest that inherits from
 * it, the client, the bootstrap launcher and a Java archive, next to the caller's own files. Each
 * is hashed from the same bytes that are served. The signed index comes last because it needs all
 * those digests and sizes.
 */
#include "support/launch_build.hpp"

#include <filesystem>

#include "core/digest.hpp"
#include "core/safe_write.hpp"
#include "minecraft/vanilla_libraries.hpp"
#include "support/java_archive.hpp"

namespace tarvelin::test {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

std::string publish_launch_build(ServiceWorld& world, const std::map<std::string, std::string>& files,
                                 ordered_json listed) {
  std::map<std::string, std::string> served = files;
  const std::string lib = "org/example/lib/1.0/lib-1.0.jar", lib_body = "the vanilla library";
  // This library sits outside /pack/ and gets no entry of its own in the index; the vanilla
  // manifest's url leads to it.
  world.svc.on(hosts::download, "GET", "/lib/" + lib, Reply::bytes(lib_body));
  ordered_json vanilla = {
      {"id", "1.21.1"},
      {"assetIndex", {{"id", "17"}}},
      {"mainClass", "net.minecraft.client.main.Main"},
      {"libraries",
       {{{"name", "org.example:lib:1.0"},
         {"downloads",
          {{"artifact",
            {{"path", lib},
             {"url", world.svc.launcher_url(hosts::download, "/lib/" + lib)},
             {"sha1", digest::sha1_hex(lib_body)},
             {"size", lib_body.size()}}}}}}}},
      {"arguments",
       {{"game", {"--username", "${auth_player_name}", "--gameDir", "${game_directory}", "--assetIndex", "${assets_index_name}"}},
        {"jvm", {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"}}}}};
  // Its manifest entry has a path but no url or hash; the jar itself is served as an indexed file
  // under "libraries/" plus this path.
  const std::string boot = "cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar";
  ordered_json neoforge = {
      {"id", "neoforge-21.1.77"},
      {"inheritsFrom", "1.21.1"},
      {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
      {"libraries", {{{"name", "cpw.mods:bootstraplauncher:2.0.2"}, {"downloads", {{"artifact", {{"path", boot}}}}}}}},
      {"arguments",
       {{"game", {"--launchTarget", "forgeclient"}}, {"jvm", {"-p", "${library_directory}/" + boot, "--add-modules", "ALL-MODULE-PATH"}}}}};
  // These four assignments replace a caller's file of the same key.
  served[std::string(minecraft::kVanillaManifest)] = vanilla.dump();
  served["versions/neoforge-21.1.77/neoforge-21.1.77.json"] = neoforge.dump();
  served["versions/1.21.1/1.21.1.jar"] = "the client";
  served["libraries/" + boot] = "the bootstrap launcher";
  for (auto& [key, body] : served) {
    world.svc.on(hosts::download, "GET", "/pack/" + key, Reply::bytes(body));
    // Overwrites an entry the caller passed for a served key and leaves the others, so the index
    // can also name files that are not served here.
    listed[key] = {{"sha256", digest::sha256_hex(body)}, {"size", body.size()}};
  }

  const fs::path archive = world.home.root() / "jre.tar.gz";
  write_archive(archive, ArchiveFormat::tar_gz, runtime_entries());
  auto bytes = files::read_file(archive);
  const std::string java_archive = bytes ? *bytes : std::string();
  // The disk copy was needed only because write_archive writes to a path; from here on the bytes
  // are held in memory.
  fs::remove(archive);
  world.svc.on(hosts::download, "GET", std::string("/pack/") + kLaunchJavaFile, Reply::bytes(java_archive));

  ordered_json doc = {
      {"schema", 3},
      {"base_url", world.svc.launcher_url(hosts::download, "/pack/")},
      {"managed_dirs", {"mods", "config"}},
      {"files", listed},
      {"java",
       {{"version", "21.0.11"},
        {"release", "jdk-21.0.11+10"},
        {"linux", {{"file", kLaunchJavaFile}, {"size", java_archive.size()}, {"sha256", digest::sha256_hex(java_archive)}}}}}};
  world.svc.serve_signed(hosts::download, kLaunchIndexPath, doc.dump(), world.keys.content());
  return java_archive;
}

}  // namespace tarvelin::test
