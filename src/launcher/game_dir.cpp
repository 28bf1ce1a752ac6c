// Where the game folder is. The player's setting is used as written (not trimmed, not made
// absolute); only a setting that names a root or a single bare folder gets the product
// folder appended, so the game never spreads its files over a whole drive or a folder the
// player keeps other things in.
//
// std::filesystem calls "/" its own parent and has no notion of a component count that
// skips "." the way the rule needs, so the two tests below are written by hand.
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "launcher/config.hpp"
#include "platform/known_folders.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProductFolder = "Tarvelin";
constexpr std::string_view kDefaultFolder = ".Tarvelin";

struct PathShape {
  bool rooted = false;
  std::size_t components = 0;  // not counting the root
};

// Components as a path reader sees them: separators collapse, "." counts only as the first
// component of a relative path.
PathShape shape_of(std::string_view path) {
  PathShape shape;
  shape.rooted = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  bool first = true;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i >= path.size()) break;
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    bool leading_dot = first && !shape.rooted && i == 0;
    if (part != "." || leading_dot) ++shape.components;
    first = false;
    i = end;
  }
  return shape;
}

// Appends a name with one separator unless the base already ends in one.
std::string join(std::string base, std::string_view name) {
  if (!base.empty() && base.back() != '/') base += '/';
  base += name;
  return base;
}

}  // namespace

fs::path resolve_game_dir(const UserConfig& config) {
  if (config.game_dir && !text::is_blank(config.game_dir->string())) {
    const std::string configured = config.game_dir->string();
    PathShape shape = shape_of(configured);
    bool is_root = shape.rooted && shape.components == 0;
    bool is_bare_name = !shape.rooted && shape.components <= 1;
    if (is_root || is_bare_name) return fs::path(join(configured, kProductFolder));
    return fs::path(configured);
  }
  auto profile = platform::profile_dir();
  if (!profile) return fs::path(".") / kDefaultFolder;
  return *profile / kDefaultFolder;
}

}  // namespace tarvelin
