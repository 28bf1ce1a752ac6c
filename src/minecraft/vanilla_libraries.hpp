#pragma once
// The game's own Java libraries, named by its version manifest
// (versions/1.21.1/1.21.1.json in the game folder): every library whose file below
// "libraries" is missing is downloaded, one at a time, with the download client's time-outs.
//
// A library is present when its file's metadata can be read; present files are never
// fetched again, so a download only ever installs a complete file: the bytes go to
// "{name}.tmp" beside it, only a final 200 (after redirects) is taken, the manifest's "sha1"
// and "size" are checked when given, and one rename puts the file in place. A `path` that
// would leave the libraries folder is an error.
//
// Blocking: run it on the runtime's pool for blocking work.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tarvelin::minecraft {

// The manifest of the game version, relative to the game folder.
inline constexpr std::string_view kVanillaManifest = "versions/1.21.1/1.21.1.json";

// A library of the manifest that names a file to download: "downloads"."artifact" with text
// "path" and "url"; "sha1" (a text) and "size" (an unsigned number) when given.
struct VanillaLibrary {
  std::string path;  // as the manifest spells it, not yet checked
  std::string url;
  std::string sha1;  // empty when the manifest gives none
  std::optional<std::uint64_t> size;
};

// The libraries of a manifest text in manifest order; entries naming no file are skipped, and
// a text without a "libraries" array names none. The strict reader's error for a text that is
// not JSON.
Result<std::vector<VanillaLibrary>> read_vanilla_libraries(std::string_view manifest_text);

// Sends "Скачивание библиотеки: {name}" at 60 before each download. Errors: reading or
// parsing the manifest, the download client's, "Небезопасный путь библиотеки: {path}",
// "mkdir {}: {}", the attempt texts of a download, "Размер не совпал для {url}: {got} вместо
// {size}", "Переименование {} -> {}: {}".
Status sync_vanilla_libraries(const std::filesystem::path& game_dir);

}  // namespace tarvelin::minecraft
