/*
 * Answers ownership questions by comparing path text with fixed tables and with a `user_owned`
 * list. `ProtectedFiles` sorts that list into files and folders once; its `contains` then folds
 * case and separators in place for ASCII paths and builds a lowered copy for others.
 * `index_key_of` works on path components instead and produces the "/" form that the exact
 * comparisons need.
 */
#include "minecraft/paths.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace tarvelin::minecraft {

// Names are lowered before the search, so an entry with a capital letter could never match. The
// array size must equal the number of names: a larger one leaves empty strings at the end, which
// an empty name would match.
const std::array<std::string_view, 57> GAME_OWNED_ENTRIES = {
    "mods", "config", "defaultconfigs", "versions", "libraries", "assets", "natives", "kubejs", "packmenu",
    "shaderpacks", "resourcepacks", "jre-21", "java", "runtime", "saves", "screenshots", "logs",
    "crash-reports", "schematics", "journeymap", "xaero", "voicechat", "emotes", "texturepacks",
    "resourcepacks-quarantine", "cache", "data", "debug", "downloads", "dynamic-resource-pack-cache",
    "easy_npc", "emojiful", "fancymenu_data", "farsightpreview", "moddata", "moonlight-global-datapacks",
    "tarvelin", "spiffy_instance_data", "distant_horizons_server_data", "options.txt", "optionsof.txt",
    "optionsshaders.txt", "servers.dat", "servers.dat_old", "usercache.json", "usernamecache.json",
    "realms_persistence.json", "hotbar.nbt", "command_history.txt", "ponders_watched.json",
    "launcher_debug_game.log", ".v3_migrated", ".v3_archives.json", ".v3_hash_cache.json", ".fabric",
    ".mixin.out", ".v3_index_signed.json",
};

const std::array<std::string_view, 3> GAME_OWNED_PREFIXES = {"xaerowaypoints", "xaeroworldmap", "distant_horizons"};

// Each of these names is also in GAME_OWNED_ENTRIES, so "saves" gets a yes from both
// `is_game_owned_entry` and `is_user_owned_path`; neither answer rules out the other.
const std::array<std::string_view, 7> USER_OWNED_ROOTS = {
    "logs", "saves", "screenshots", "shaderpacks", "options.txt", "resourcepacks", "crash-reports",
};

const std::array<std::string_view, 10> PROTECTED_CLIENT_FILES = {
    "options.txt",
    "optionsof.txt",
    "config/voicechat/voicechat-client.properties",
    "config/emojiful-client.toml",
    "config/iris.properties",
    "config/oculus.properties",
    "config/sodium-options.json",
    "config/embeddium-options.json",
    "config/rubidium-options.json",
    "config/jei/jei-client.ini",
};

std::string slash_form(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string lower_path(std::string_view path) {
  bool ascii = std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? text::ascii_lower(path) : text::to_lower(path);
}

namespace {

// "\" → "/" and lower-cased in one pass for ASCII text.
std::string lower_slash_form(std::string_view path) {
  std::string out(path);
  bool ascii = true;
  for (auto& c : out) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  }
  // The loop changes only ASCII bytes, so multi-byte UTF-8 characters reach the full lower-casing
  // intact.
  return ascii ? out : text::to_lower(out);
}

}  // namespace

bool is_game_owned_entry(std::string_view name) {
  std::string lower = lower_path(name);
  // The table needs the whole name, the prefixes only its start: "Mods" matches and "mods2" does
  // not, while "XaeroWaypoints_old" matches through "xaerowaypoints".
  if (std::find(GAME_OWNED_ENTRIES.begin(), GAME_OWNED_ENTRIES.end(), lower) != GAME_OWNED_ENTRIES.end()) return true;
  return std::any_of(GAME_OWNED_PREFIXES.begin(), GAME_OWNED_PREFIXES.end(),
                     [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

const std::array<std::string_view, 8> LAUNCHER_OWN_FILES = {
    ".v3_index_signed.json", ".v3_archives.json", ".v3_hash_cache.json", ".v3_migrated",
    ".tl_force_verify",      "launcher_debug_game.log", "mods/tarvelin_lock.jar", "config/tarvelin_lock.json",
};

bool is_launcher_own_file(std::string_view rel) {
  // Only one suffix is taken off, so ".v3_migrated.tmp" counts as the launcher's and
  // ".v3_migrated.tmp.tmp" does not.
  if (rel.ends_with(".tmp")) rel.remove_suffix(4);
  return std::find(LAUNCHER_OWN_FILES.begin(), LAUNCHER_OWN_FILES.end(), rel) != LAUNCHER_OWN_FILES.end();
}

bool is_user_owned_path(std::string_view rel) {
  // Without a separator the search gives npos and the whole text is the first component, as for
  // "options.txt". A leading separator makes that component empty, which matches nothing.
  std::string_view first = rel.substr(0, rel.find_first_of("/\\"));
  return std::find(USER_OWNED_ROOTS.begin(), USER_OWNED_ROOTS.end(), first) != USER_OWNED_ROOTS.end();
}

ProtectedFiles::ProtectedFiles(const std::vector<std::string>& user_owned) {
  for (const auto& entry : user_owned) {
    std::string e = lower_slash_form(entry);
    // An empty entry names nothing, and `back()` below needs at least one character.
    if (e.empty()) continue;
    if (e.back() == '/') {
      folders_.push_back(std::move(e));
    } else {
      files_.push_back(std::move(e));
    }
  }
}

namespace {

// `c` as `lower_slash_form` turns an ASCII character.
char folded(char c) {
  if (c == '\\') return '/';
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the ASCII path `rel`, in `lower_slash_form`, starts with `lowered` (already in that
// form), compared in place: the check runs for every file of the build.
bool folded_starts_with(std::string_view rel, std::string_view lowered) {
  if (rel.size() < lowered.size()) return false;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (folded(rel[i]) != lowered[i]) return false;
  }
  return true;
}

bool folded_equals(std::string_view rel, std::string_view lowered) {
  return rel.size() == lowered.size() && folded_starts_with(rel, lowered);
}

}  // namespace

bool ProtectedFiles::contains(std::string_view rel) const {
  const bool ascii = std::all_of(rel.begin(), rel.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // This branch must give the same answers as the lowered copy below; it only saves building a
  // string per call. Non-ASCII text cannot be folded byte by byte, since lower-casing may change
  // its length.
  if (ascii) {
    const auto same = [&](std::string_view lowered) { return folded_equals(rel, lowered); };
    if (std::any_of(PROTECTED_CLIENT_FILES.begin(), PROTECTED_CLIENT_FILES.end(), same)) return true;
    if (std::any_of(files_.begin(), files_.end(), same)) return true;
    return std::any_of(folders_.begin(), folders_.end(), [&](const std::string& folder) {
      // The final "/" kept in the folder stops "config/foobar" from matching the entry
      // "config/foo/". The second test drops it, so the folder's own path "config/foo" is covered
      // too.
      return folded_starts_with(rel, folder) || folded_equals(rel, std::string_view(folder).substr(0, folder.size() - 1));
    });
  }
  std::string p = lower_slash_form(rel);
  if (std::find(PROTECTED_CLIENT_FILES.begin(), PROTECTED_CLIENT_FILES.end(), p) != PROTECTED_CLIENT_FILES.end()) {
    return true;
  }
  if (std::find(files_.begin(), files_.end(), p) != files_.end()) return true;
  return std::any_of(folders_.begin(), folders_.end(), [&](const std::string& folder) {
    return p.starts_with(folder) || std::string_view(p) == std::string_view(folder).substr(0, folder.size() - 1);
  });
}

bool is_protected_user_file(std::string_view rel, const std::vector<std::string>& user_owned) {
  return ProtectedFiles(user_owned).contains(rel);
}

namespace {

// Components as a path iterator gives them, without the empty ones a trailing separator adds
// and without "." (which names the folder itself).
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

}  // namespace

std::optional<std::string> index_key_of(const std::filesystem::path& path, const std::filesystem::path& game_dir) {
  auto parts = components(path);
  auto base = components(game_dir);
  // Whole components are compared, so "/games/ab" is not below "/games/a". The size test comes
  // first because `std::equal` reads as many parts as the base has. Nothing resolves ".." or links
  // here, so both paths must be spelled alike.
  if (parts.size() < base.size() || !std::equal(base.begin(), base.end(), parts.begin())) return std::nullopt;
  std::string key;
  for (std::size_t i = base.size(); i < parts.size(); ++i) {
    // The separator goes only between parts: "/g/mods/a.jar" below "/g" gives "mods/a.jar", with
    // no leading "/".
    if (!key.empty()) key += '/';
    key += text::from_utf8_lossy(parts[i].native());
  }
  return slash_form(key);
}

}  // namespace tarvelin::minecraft
