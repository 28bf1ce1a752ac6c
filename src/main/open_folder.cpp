/*
 * Turns a short folder name into a directory on disk and hands it to the system's default handler.
 * The name is stripped and compared with a fixed list, then the path is resolved and checked to be
 * a directory inside the game folder; a failure at one step keeps the later ones from running.
 */
#include "main/open_folder.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "core/text.hpp"
#include "main/game_dir_source.hpp"
#include "launcher/uitext.hpp"
#include "platform/opener.hpp"

namespace tarvelin {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 9> kAllowed{
    "mods",        "logs",          "saves",         "schematics", "shaderpacks",
    "screenshots", "crash-reports", "resourcepacks", "resourcepacks-quarantine"};

std::string_view clean_name(std::string_view name) {
  // "/mods/" becomes "mods", while "/" becomes empty, which open_folder reads as the game folder
  // itself.
  name = text::trim(name);
  while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  return name;
}

// Whether `inner` is `outer` or lies below it, component by component.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
    // Whole components are compared, so "/games/one2" does not count as lying within "/games/one",
    // as a plain string prefix test would have it.
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

Status open_folder(std::string_view folder) {
  const std::string_view name = clean_name(folder);
  bool allowed = name.empty();
  for (auto entry : kAllowed) allowed = allowed || entry == name;
  if (!allowed) return fail(std::string(kFolderRefused));

  const fs::path game_dir = game_dir_source()();
  const fs::path target = name.empty() ? game_dir : game_dir / fs::path(std::string(name));
  std::error_code ec;
  const fs::path root = fs::canonical(game_dir, ec);
  if (ec) return fail(ui_text("folder.missing"));
  // A canonical path has its symbolic links resolved, so a "mods" link that leads out of the game
  // folder shows its real place and fails the check below. A folder that does not exist yet
  // already fails here.
  const fs::path resolved = fs::canonical(target, ec);
  if (ec) return fail(ui_text("folder.missing"));
  if (!lies_within(resolved, root)) return fail(std::string(kFolderRefused));
  const auto status = fs::status(resolved, ec);
  if (ec || !fs::is_directory(status)) return fail(std::string(kFolderRefused));

  auto opened = platform::open_with_default_handler(resolved.string());
  if (!opened) return fail(opened.error());
  return {};
}

}  // namespace tarvelin
