/*
 * Turns an installed game folder into the command line that starts it. read_installed_game comes
 * first: it finds and parses the vanilla and NeoForge manifests and joins the class path, and the
 * InstalledGame it returns feeds the other two steps. extract_game_natives rebuilds the natives
 * folder from it, and build_launch_command assembles the arguments, filling placeholders from one
 * table. Neither of these changes the InstalledGame. Library and argument rules go through
 * evaluate_rules, and optional manifest parts that are missing are skipped rather than reported.
 */
#include "minecraft/launch_command.hpp"

#include <algorithm>
#include <optional>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "minecraft/jvm_options.hpp"
#include "minecraft/library_path.hpp"
#include "minecraft/natives.hpp"
#include "minecraft/rules.hpp"
#include "platform/target_os.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLogTarget = "Tarvelin::minecraft::launch";
constexpr std::string_view kNoNeoforge = "Could not find neoforge version folder with valid json in versions/";
constexpr std::string_view kNoModulePath = "Could not find -p argument in NeoForge manifest";

// A path as UTF-8 text; a name that is not valid UTF-8 gives the empty text.
std::string path_text(const fs::path& path) {
  const std::string& bytes = path.native();
  return text::is_valid_utf8(bytes) ? bytes : std::string();
}

// Gives null for a non-object, a missing key and a value of the wrong kind alike, so callers treat
// a malformed member as an absent one. The pointer refers into the manifest and is valid only
// while that lives.
const json::Value* member_of_kind(const json::Value& object, std::string_view key, json::Kind kind) {
  if (!object.is_object()) return nullptr;
  const json::Value* value = object.find(key);
  return value && value->kind == kind ? value : nullptr;
}

const json::Value* path_of(const json::Value& root, std::initializer_list<std::string_view> keys, json::Kind kind) {
  const json::Value* at = &root;
  std::size_t left = keys.size();
  for (std::string_view key : keys) {
    // Every step but the last must be an object. For "downloads", "artifact", "path" the counter
    // goes 3 to 2, 1, 0, so only "path" is checked against the requested kind.
    at = member_of_kind(*at, key, --left == 0 ? kind : json::Kind::Object);
    if (!at) return nullptr;
  }
  return at;
}

bool is_module_flag(const json::Value& item) {
  return item.is_string() && (item.text == "-p" || item.text == "--module-path");
}

// The last NeoForge folder with a manifest named after it, by name bytes.
Result<fs::path> find_neoforge_manifest(const fs::path& versions) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().native());
  }
  // A missing versions folder and an error partway through the listing both end here; a partial
  // list is never used to choose.
  if (ec) return fail(std::string(kNoNeoforge));
  // Directory order is unspecified, so sorting is what makes the choice below repeatable; each
  // later match overwrites the earlier one.
  std::sort(names.begin(), names.end());
  std::optional<fs::path> chosen;
  for (const std::string& name : names) {
    if (!name.starts_with("neoforge-") || !text::is_valid_utf8(name)) continue;
    const fs::path manifest = versions / name / (name + ".json");
    // The link itself is tested, not its target, so a dangling manifest link is still chosen and
    // the failure shows up when the file is read.
    if (fs::exists(fs::symlink_status(manifest, ec))) chosen = manifest;
  }
  if (!chosen) return fail(std::string(kNoNeoforge));
  return *chosen;
}

Result<json::Value> parse_manifest(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error());
  return std::move(*parsed);
}

// Appends the existing, allowed libraries of one manifest to the class path.
Status add_libraries(const json::Value& manifest, const fs::path& library_root, std::vector<std::string>& classpath) {
  const json::Value* libraries = member_of_kind(manifest, "libraries", json::Kind::Array);
  if (!libraries) return {};
  for (const json::Value& library : libraries->items) {
    if (!library.is_object()) continue;
    if (const json::Value* rules = library.find("rules")) {
      auto allowed = evaluate_rules(*rules, {});
      // A rule that cannot be evaluated fails the launch here, whereas add_native_versions just
      // skips such a library.
      if (!allowed) return fail(allowed.error());
      if (!*allowed) continue;
    }
    const json::Value* relative = path_of(library, {"downloads", "artifact", "path"}, json::Kind::String);
    if (!relative) continue;
    // The path comes from the manifest, so it is resolved against the library folder and one
    // leading out of it is skipped.
    auto file = contained_path(library_root, relative->text);
    if (!file) {
      log::warn(kLogTarget, cat("[LAUNCHER] Путь библиотеки вне папки libraries, пропуск: ", relative->text));
      continue;
    }
    std::error_code ec;
    // The error code is not looked at: a file whose state cannot be read counts as missing and is
    // skipped with a warning.
    if (!fs::exists(*file, ec)) {
      log::warn(kLogTarget, cat("[LAUNCHER] Библиотека не найдена, пропуск: ", text::from_utf8_lossy(file->native())));
      continue;
    }
    std::string entry = text::from_utf8_lossy(file->native());
    // The first occurrence keeps its place. Only identical path texts count as duplicates, so two
    // versions of a library in different folders both stay.
    if (std::find(classpath.begin(), classpath.end(), entry) != classpath.end()) continue;
    classpath.push_back(std::move(entry));
  }
  return {};
}

// Records the version each allowed library has under "group:artifact". A later entry replaces an
// earlier one, so the order in which manifests are passed decides which version wins.
void add_native_versions(const json::Value& manifest, NativesVersions& versions) {
  const json::Value* libraries = member_of_kind(manifest, "libraries", json::Kind::Array);
  if (!libraries) return;
  for (const json::Value& library : libraries->items) {
    if (!library.is_object()) continue;
    if (const json::Value* rules = library.find("rules")) {
      auto allowed = evaluate_rules(*rules, {});
      if (!allowed || !*allowed) continue;
    }
    const json::Value* name = member_of_kind(library, "name", json::Kind::String);
    if (!name) continue;
    std::vector<std::string_view> parts;
    std::string_view rest = name->text;
    // Splits on colons and keeps the last piece too, since substr with npos runs to the end.
    // "g:a:1.2:linux" gives four parts and stores "1.2" under "g:a"; a name with fewer than three
    // parts is ignored.
    for (;;) {
      const auto colon = rest.find(':');
      parts.push_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (parts.size() > 2) versions[cat(parts[0], ":", parts[1])] = std::string(parts[2]);
  }
}

Status recreate_folder(const fs::path& folder) {
  std::error_code ec;
  // Testing the link itself means that even a dangling link is found and cleared. remove_all does
  // not follow links, so what a link points to is left alone.
  if (fs::exists(fs::symlink_status(folder, ec))) {
    fs::remove_all(folder, ec);
    if (ec) return fail(ec.message());
  }
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

void log_natives_listing(const fs::path& natives) {
  // The listing serves only the log, so the folder is not walked when that level is off, and
  // errors are dropped.
  if (!log::enabled(log::Level::Info, kLogTarget)) return;
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(natives, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().native());
  }
  if (ec) return;
  std::sort(names.begin(), names.end());
  log::info(kLogTarget, "[LAUNCHER] natives dir after extraction:");
  for (const std::string& name : names) log::info(kLogTarget, cat("  ", text::from_utf8_lossy(name)));
}

// A rule-guarded argument object of the vanilla manifest: its values when its rules allow.
Status add_guarded(const json::Value& object, const PlaceholderTable& table, std::vector<std::string>& out) {
  const json::Value* rules = object.find("rules");
  const json::Value* value = object.find("value");
  // An object lacking either member adds nothing and is no error.
  if (!rules || !value) return {};
  auto allowed = evaluate_rules(*rules, {});
  if (!allowed) return fail(allowed.error());
  if (!*allowed) return {};
  if (value->is_string()) {
    out.push_back(substitute_placeholders(value->text, table));
  } else if (value->is_array()) {
    // Each string becomes its own argument: with a width of 1280, an allowed ["--width",
    // "${resolution_width}"] adds "--width" and "1280".
    for (const json::Value& item : value->items) {
      if (item.is_string()) out.push_back(substitute_placeholders(item.text, table));
    }
  }
  return {};
}

// Takes null for a manifest without the array, so the result of path_of can be passed in directly.
// On failure the output may already hold some arguments; the caller must discard it.
Status add_vanilla_arguments(const json::Value* arguments, const PlaceholderTable& table,
                             std::vector<std::string>& out) {
  if (!arguments) return {};
  for (const json::Value& item : arguments->items) {
    if (item.is_string()) {
      out.push_back(substitute_placeholders(item.text, table));
    } else if (item.is_object()) {
      if (auto added = add_guarded(item, table, out); !added) return added;
    }
  }
  return {};
}

// The vanilla manifest's logging argument with "${path}" naming its configuration file.
std::optional<std::string> logging_argument(const json::Value& vanilla, const fs::path& game_dir) {
  const json::Value* argument = path_of(vanilla, {"logging", "client", "argument"}, json::Kind::String);
  const json::Value* id = path_of(vanilla, {"logging", "client", "file", "id"}, json::Kind::String);
  if (!argument || !id) return std::nullopt;
  // The id names a file in assets/log_configs; anything else would point the game's logging
  // setup at a file outside it.
  if (!is_plain_file_name(id->text)) {
    log::warn(kLogTarget, cat("[LAUNCHER] Недопустимое имя конфигурации логов, пропуск: ", id->text));
    return std::nullopt;
  }
  const std::string config = path_text(game_dir / "assets" / "log_configs" / id->text);
  std::string out = argument->text;
  constexpr std::string_view key = "${path}";
  // The search resumes after the inserted path, so a path that itself contains the marker cannot
  // make the loop run forever.
  for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + config.size())) {
    out.replace(at, key.size(), config);
  }
  return out;
}

}  // namespace

// Replaces "${key}" for each table row in turn, over the whole text. Markers without a row stay as
// they are, and resuming after the inserted value keeps a value that contains its own marker from
// looping.
std::string substitute_placeholders(std::string_view text, const PlaceholderTable& table) {
  std::string out(text);
  for (const auto& [key, value] : table) {
    const std::string marker = cat("${", key, "}");
    for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker, at + value.size())) {
      out.replace(at, marker.size(), value);
    }
  }
  return out;
}

// Only computes paths and touches nothing on disk. Members are initialized in declaration order,
// so version_dir must stay declared before natives and client_jar, which are built from it.
InstalledGame::InstalledGame(const fs::path& game)
    : game_dir(game),
      version_dir(game / "versions" / std::string(kGameVersion)),
      library_root(game / "libraries"),
      natives(version_dir / "natives"),
      client_jar(version_dir / cat(kGameVersion, ".jar")) {}

Result<InstalledGame> read_installed_game(const fs::path& game_dir) {
  const platform::TargetPlatform& platform = platform::target_platform();
  InstalledGame game(game_dir);

  auto neoforge_path = find_neoforge_manifest(game_dir / "versions");
  if (!neoforge_path) return fail(neoforge_path.error());
  auto vanilla_text = files::read_file(game.version_dir / cat(kGameVersion, ".json"));
  if (!vanilla_text) return fail(cat("Failed to read vanilla manifest: ", vanilla_text.error()));
  auto neoforge_text = files::read_file(*neoforge_path);
  if (!neoforge_text) return fail(cat("Failed to read neoforge manifest: ", neoforge_text.error()));
  auto neoforge = parse_manifest(*neoforge_text);
  if (!neoforge) return fail(neoforge.error());
  auto vanilla = parse_manifest(*vanilla_text);
  if (!vanilla) return fail(vanilla.error());
  game.neoforge = std::move(*neoforge);
  game.vanilla = std::move(*vanilla);

  std::error_code ec;
  if (!fs::exists(game.client_jar, ec)) return fail(cat("Client JAR not found at ", path_text(game.client_jar)));

  // The JVM searches the class path from left to right, so the order is part of the result: client
  // jar, then NeoForge's libraries, then vanilla's. A library named by both manifests keeps its
  // NeoForge position.
  std::vector<std::string> classpath{text::from_utf8_lossy(game.client_jar.native())};
  if (auto added = add_libraries(game.neoforge, game.library_root, classpath); !added) return fail(added.error());
  if (auto added = add_libraries(game.vanilla, game.library_root, classpath); !added) return fail(added.error());
  for (const std::string& entry : classpath) {
    // The separator goes before every entry but the first: a.jar and b.jar joined with ":" become
    // "a.jar:b.jar".
    if (!game.classpath_text.empty()) game.classpath_text.append(platform.classpath_separator);
    game.classpath_text.append(entry);
  }
  return game;
}

Status extract_game_natives(const InstalledGame& game) {
  // Clearing the folder first keeps libraries from an earlier extraction out of the game's native
  // search path. This step is the only source of a failure status here.
  if (auto made = recreate_folder(game.natives); !made) return fail(made.error());
  NativesVersions native_versions;
  add_native_versions(game.vanilla, native_versions);
  // NeoForge goes second so that its versions overwrite vanilla's. The class path gives it the
  // same priority by the opposite order, because there the first entry counts.
  add_native_versions(game.neoforge, native_versions);
  extract_natives(game.library_root, game.natives, native_versions, platform::target_platform());
  log_natives_listing(game.natives);
  return {};
}

Result<std::vector<std::string>> build_launch_command(const InstalledGame& game, const LaunchCommandInputs& inputs) {
  const platform::TargetPlatform& platform = platform::target_platform();
  const fs::path& game_dir = game.game_dir;
  const fs::path& library_root = game.library_root;
  const fs::path& natives = game.natives;
  const fs::path& client_jar = game.client_jar;
  const json::Value& vanilla = game.vanilla;
  const json::Value& neoforge = game.neoforge;
  const std::string& classpath_text = game.classpath_text;

  const json::Value* index_id = path_of(vanilla, {"assetIndex", "id"}, json::Kind::String);
  const std::string assets_index = index_id ? index_id->text : std::string(kDefaultAssetsIndex);
  const std::string uuid = offline_player_uuid(inputs.nick);

  const json::Value* neoforge_jvm = path_of(neoforge, {"arguments", "jvm"}, json::Kind::Array);
  // NeoForge's JVM arguments are required, unlike the other argument arrays, because the module
  // path is taken from them.
  if (!neoforge_jvm || neoforge_jvm->items.empty()) return fail(std::string(kNoModulePath));
  std::optional<std::string> module_path;
  const auto& jvm_items = neoforge_jvm->items;
  for (std::size_t i = 0; i < jvm_items.size(); ++i) {
    // The flag needs a string after it; one at the end of the list or before another kind is not
    // used. With several pairs the last one wins, and the extra step keeps a value from being read
    // as a flag.
    if (is_module_flag(jvm_items[i]) && i + 1 < jvm_items.size() && jvm_items[i + 1].is_string()) {
      module_path = jvm_items[i + 1].text;
      ++i;
    }
  }
  if (!module_path) return fail(std::string(kNoModulePath));

  const std::string natives_text = path_text(natives);
  log::info(kLogTarget, cat("[LAUNCHER] Natives directory: ", natives_text));
  // A marker whose name has no row here reaches the game literally, so a new manifest placeholder
  // needs a new row.
  const PlaceholderTable table = {
      {"library_directory", path_text(library_root)},
      {"classpath_separator", std::string(platform.classpath_separator)},
      {"version_name", std::string(kGameVersion)},
      {"natives_directory", natives_text},
      {"game_directory", path_text(game_dir)},
      {"assets_root", path_text(game_dir / "assets")},
      {"assets_index_name", assets_index},
      {"auth_player_name", inputs.nick},
      {"auth_uuid", uuid},
      {"auth_access_token", "0"},
      {"clientid", ""},
      {"auth_xuid", ""},
      {"user_type", "mojang"},
      {"version_type", "release"},
      {"launcher_name", "Tarvelin"},
      {"launcher_version", inputs.launcher_version},
      {"classpath", classpath_text},
      {"resolution_width", std::to_string(inputs.width)},
      {"resolution_height", std::to_string(inputs.height)},
  };

  // Order matters from here on: the java program reads options only up to the main class and hands
  // everything after it to the game.
  std::vector<std::string> command{inputs.java_path};
  for (std::string& option : base_jvm_options(inputs.memory_mb, path_text(client_jar), classpath_text, natives_text,
                                              inputs.jvm_ipv4)) {
    command.push_back(std::move(option));
  }
  // The module path is written once, as flag and value in separate entries. From "-p",
  // "${library_directory}/a.jar", "-Dx=1" this pair takes the first two, and the loop below adds
  // only "-Dx=1".
  command.emplace_back("-p");
  command.push_back(substitute_placeholders(*module_path, table));
  for (std::size_t i = 0; i < jvm_items.size(); ++i) {
    if (is_module_flag(jvm_items[i])) {
      ++i;  // the flag's value went into the module path above
      continue;
    }
    // Items other than strings are skipped here; rule-guarded objects are honoured only in the
    // vanilla arrays.
    if (jvm_items[i].is_string()) command.push_back(substitute_placeholders(jvm_items[i].text, table));
  }
  if (auto added = add_vanilla_arguments(path_of(vanilla, {"arguments", "jvm"}, json::Kind::Array), table, command);
      !added) {
    return fail(added.error());
  }
  // "${path}" is already filled in by now; this pass handles the markers of the shared table.
  if (auto logging = logging_argument(vanilla, game_dir)) command.push_back(substitute_placeholders(*logging, table));
  const json::Value* main_class = member_of_kind(neoforge, "mainClass", json::Kind::String);
  // Divides the command: JVM options must be added above this entry and game arguments below it.
  command.push_back(substitute_placeholders(main_class ? main_class->text : std::string(kDefaultMainClass), table));
  if (const json::Value* game_args = path_of(neoforge, {"arguments", "game"}, json::Kind::Array)) {
    for (const json::Value& item : game_args->items) {
      if (item.is_string()) command.push_back(substitute_placeholders(item.text, table));
    }
  }
  // Vanilla's game arguments follow NeoForge's, and a rule that cannot be evaluated fails the
  // build instead of giving a shortened command.
  if (auto added = add_vanilla_arguments(path_of(vanilla, {"arguments", "game"}, json::Kind::Array), table, command);
      !added) {
    return fail(added.error());
  }
  if (inputs.fullscreen) command.emplace_back("--fullscreen");
  return command;
}

}  // namespace tarvelin::minecraft
