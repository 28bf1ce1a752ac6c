/*
 * Brings in absent game libraries in two passes: the manifest text is reduced to a list of paths,
 * URLs and optional checks, then the list is walked and absent files are fetched. A folder without
 * a manifest counts as success with nothing to do. The first failure ends the walk, but files
 * installed before it stay and are found present by the next call, which so continues where this
 * one stopped.
 */
#include "minecraft/vanilla_libraries.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "core/json.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "launcher/launch_status.hpp"
#include "minecraft/download.hpp"
#include "minecraft/game_path.hpp"
#include "minecraft/verified_fetch.hpp"
#include "platform/files.hpp"
#include "utils/http_clients.hpp"

namespace tarvelin::minecraft {

namespace {

// Gives nothing for an entry that lacks the needed shape, so the caller skips it instead of
// failing the manifest. A "sha1" or "size" of the wrong type counts as not given: a size of -1 or
// 1.5 leaves `size` empty, and no length check is made.
std::optional<VanillaLibrary> library_of(const nlohmann::json& library) {
  if (!library.is_object()) return std::nullopt;
  auto downloads = library.find("downloads");
  if (downloads == library.end() || !downloads->is_object()) return std::nullopt;
  auto artifact = downloads->find("artifact");
  if (artifact == downloads->end() || !artifact->is_object()) return std::nullopt;
  auto path = artifact->find("path");
  auto url = artifact->find("url");
  if (path == artifact->end() || url == artifact->end() || !path->is_string() || !url->is_string()) return std::nullopt;
  VanillaLibrary out{path->get<std::string>(), url->get<std::string>(), {}, std::nullopt};
  if (auto sha1 = artifact->find("sha1"); sha1 != artifact->end() && sha1->is_string()) out.sha1 = sha1->get<std::string>();
  if (auto size = artifact->find("size"); size != artifact->end() && size->is_number_unsigned())
    out.size = size->get<std::uint64_t>();
  return out;
}

// A lookup that fails counts as absent, while an entry of another kind than a file, such as a
// folder, counts as present.
bool present(const std::filesystem::path& file) {
  auto info = platform::target_info(file);
  return info && info->kind != platform::EntryKind::missing;
}

Status fetch_library(const http::Client& client, const VanillaLibrary& a, const std::filesystem::path& file) {
  if (file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(cat("mkdir ", file.parent_path().string(), ": ", ec.message()));
  }
  auto temp = temp_path_for(file);
  FetchCheck check;
  check.algorithm = digest::Algorithm::Sha1;
  check.expected = std::string(trim_digest(a.sha1));
  // The cap only bounds the transfer; a body shorter than announced passes it, so the exact length
  // is compared after the fetch.
  if (a.size) check.max_bytes = body_cap(*a.size);
  std::int64_t received = 0;
  // The deltas of a successful attempt add up to the body's length: chunks of 4096 and 904 bytes
  // leave 5000 in `received`.
  auto fetched = fetch_to_temp(client, a.url, temp, check, [&](std::int64_t delta) { received += delta; });
  if (!fetched) return fetched;
  // The fetch has succeeded by now and left its temporary file standing, so a mismatch has to
  // remove it here.
  if (a.size && static_cast<std::uint64_t>(received) != *a.size) {
    (void)platform::remove_file(temp);
    return fail(cat("Размер не совпал для ", a.url, ": ", received, " вместо ", *a.size));
  }
  return install_temp(temp, file);
}

}  // namespace

Result<std::vector<VanillaLibrary>> read_vanilla_libraries(std::string_view manifest_text) {
  auto manifest = json::parse_nlohmann(manifest_text);
  if (!manifest) return fail(manifest.error());
  std::vector<VanillaLibrary> out;
  auto libraries = manifest->is_object() ? manifest->find("libraries") : manifest->end();
  if (!manifest->is_object() || libraries == manifest->end() || !libraries->is_array()) return out;
  for (const auto& library : *libraries) {
    if (auto read = library_of(library)) out.push_back(std::move(*read));
  }
  return out;
}

Status sync_vanilla_libraries(const std::filesystem::path& game_dir) {
  const auto manifest_path = game_dir / kVanillaManifest;
  if (!present(manifest_path)) return {};
  auto text = files::read_file(manifest_path);
  if (!text) return fail(cat("Чтение ", manifest_path.string(), ": ", text.error()));
  auto libraries = read_vanilla_libraries(*text);
  if (!libraries) return fail(cat("Разбор ", manifest_path.string(), ": ", libraries.error()));

  const auto libraries_dir = game_dir / "libraries";
  std::optional<http::Client> client;  // made on the first library that is missing
  for (const VanillaLibrary& library : *libraries) {
    // The path is manifest text, so it is checked before anything is looked up or created under
    // it.
    auto file = safe_game_path(libraries_dir, library.path);
    if (!file) return fail(cat("Небезопасный путь библиотеки: ", library.path));
    if (present(*file)) continue;

    if (!client) {
      auto built = utils::build_download_client();
      if (!built) return fail(built.error());
      client = std::move(*built);
    }
    // "a/b/c.jar" is shown as "c.jar"; a path without a slash is shown whole.
    auto slash = library.path.rfind('/');
    std::string name = slash == std::string::npos ? library.path : library.path.substr(slash + 1);
    emit_launch_progress(cat("Скачивание библиотеки: ", name), 60);
    if (auto done = fetch_library(*client, library, *file); !done) return done;
  }
  return {};
}

}  // namespace tarvelin::minecraft
