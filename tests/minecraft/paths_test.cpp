/*
 * Runs tables of sample paths through the rules that decide which files belong to the game or the
 * user, and through the function that turns a full path into an index key. The rules differ in how
 * they treat letter case and path components, so each table pairs matches with near misses.
 */
#include "minecraft/paths.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tarvelin::minecraft {
namespace {

TEST(GameOwnedEntry, NamesAndPrefixes) {
  // Case is ignored, but the whole name must fit: "xaeroplus" is refused although "xaero" is
  // owned, and a trailing slash or leading space isn't trimmed.
  const std::pair<const char*, bool> cases[] = {
      {"mods", true}, {"Mods", true}, {"MODS", true}, {"mods.bak", false},
      {"XaeroWaypoints_backup", true}, {"Distant_Horizons_Data", true}, {"xaeroworldmap", true},
      {"xaero", true}, {"xaeroplus", false},
      {"saves", true}, {"screenshots", true}, {"logs", true}, {"options.txt", true},
      {"optionsshaders.txt", true}, {".v3_index_signed.json", true}, {".V3_HASH_CACHE.JSON", true},
      {"mods/", false}, {" mods", false}, {"", false}, {"config\\x", false},
      // Full lower-casing: the Kelvin sign folds to "k", as in "kubejs".
      {"\u212AubeJS", true}, {"TARVELIN", true}, {"Tarvelín", false},
  };
  for (const auto& [name, owned] : cases) EXPECT_EQ(is_game_owned_entry(name), owned) << name;
}

TEST(GameOwnedEntry, TableHoldsFiftySevenDistinctLowerCaseNames) {
  // The set drops duplicates, so a repeated name would lower the count.
  std::set<std::string_view> names(GAME_OWNED_ENTRIES.begin(), GAME_OWNED_ENTRIES.end());
  EXPECT_EQ(names.size(), 57u);
  for (auto name : GAME_OWNED_ENTRIES) EXPECT_EQ(lower_path(name), name);
}

TEST(UserOwnedPath, FirstComponentExactly) {
  // Unlike the rule above, this one respects case. Only the first component counts, and a leading
  // slash makes that component empty.
  const std::pair<const char*, bool> cases[] = {
      {"saves\\World1\\level.dat", true}, {"saves", true}, {"saves/", true}, {"config/saves", false},
      {"Saves/x", false}, {"LOGS", false}, {"", false}, {"/saves", false}, {"options.txt", true},
      {"options.txt/x", true}, {"resourcepacks/a.zip", true}, {"crash-reports\\c.txt", true},
      {"shaderpacks2/a", false}, {"mods/a.jar", false},
  };
  for (const auto& [path, owned] : cases) EXPECT_EQ(is_user_owned_path(path), owned) << path;
}

TEST(ProtectedUserFile, FixedFilesAndUserOwnedEntries) {
  struct Case {
    const char* path;
    std::vector<std::string> user_owned;
    bool is_protected;
  };
  // A trailing slash covers the folder itself and everything below it; without one, only that
  // exact path is protected. Case and slash direction don't matter, and an empty entry protects
  // nothing.
  const std::vector<std::string> folder = {"config/mymod/"};
  const std::vector<std::string> file = {"config/a.toml"};
  const Case cases[] = {
      {"Options.txt", {}, true},
      {"optionsof.txt", {}, true},
      {"optionsshaders.txt", {}, false},
      {"config\\iris.properties", {}, true},
      {"CONFIG/JEI/JEI-CLIENT.INI", {}, true},
      {"config/sodium-options.json.bak", {}, false},
      {"config/mymod", folder, true},
      {"config/MyMod/a.toml", folder, true},
      {"config\\MYMOD\\deep\\b.json", folder, true},
      {"config/mymod2.toml", folder, false},
      {"config/a.toml", file, true},
      {"CONFIG\\A.TOML", file, true},
      {"config/a.toml/x", file, false},
      {"config/a.tom", file, false},
      {"anything", {""}, false},
      {"x/y", {"X\\"}, true},
      {"config/a.toml", {"", "config/b.toml", "config/a.toml"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_protected_user_file(c.path, c.user_owned), c.is_protected) << c.path;
    // The prepared `ProtectedFiles` must give the same answer as the single call.
    EXPECT_EQ(ProtectedFiles(c.user_owned).contains(c.path), c.is_protected) << c.path;
  }
}

TEST(IndexKeyOf, StripsTheGameFolderByComponents) {
  const std::filesystem::path game = "/G";
  struct Case {
    const char* path;
    std::optional<std::string> key;
  };
  // No key means outside the game folder, while an empty key means the folder itself. "/Gx" only
  // shares letters with "/G", so it is outside. A byte that isn't valid UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {"/G/mods/a.jar", "mods/a.jar"},
      {"/other/b.txt", std::nullopt},
      {"/G/config/x.toml", "config/x.toml"},
      {"/G", ""},
      {"/G/", ""},
      {"/Gx/mods/a.jar", std::nullopt},
      {"/G//mods/./a.jar", "mods/a.jar"},
      {"/G/we\\ird/name", "we/ird/name"},
      {"/G/bad\xff.jar", "bad\xef\xbf\xbd.jar"},
  };
  for (const auto& c : cases) EXPECT_EQ(index_key_of(c.path, game), c.key) << c.path;
  EXPECT_EQ(index_key_of("/G/mods/a.jar", "/G/"), "mods/a.jar");
}

}  // namespace
}  // namespace tarvelin::minecraft
