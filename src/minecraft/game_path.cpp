#include "minecraft/game_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <system_error>
#include <vector>

#include "core/strings.hpp"
#include "minecraft/paths.hpp"

namespace tarvelin::minecraft {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;

bool has_drive_prefix(std::string_view key) {
  return key.size() >= 2 && key[1] == ':' &&
         ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= 'a' && key[0] <= 'z'));
}

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Whether `path` is `base` or lies below it, comparing whole components.
bool is_within(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator of the base
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

// Where `start` / `rest` really leads: every existing link is replaced by its target, as the
// kernel would follow it, so a dangling link counts as the place it would create.
std::optional<fs::path> resolve_on_disk(fs::path current, const std::vector<std::string>& rest) {
  std::deque<std::string> pending(rest.begin(), rest.end());
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      current = current.parent_path();
      continue;
    }
    fs::path next = current / part;
    struct stat info;
    if (::lstat(next.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      current = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) return std::nullopt;
    std::error_code ec;
    fs::path target = fs::read_symlink(next, ec);
    if (ec) return std::nullopt;
    auto parts = split(target.native());
    if (target.is_absolute()) current = "/";
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return current;
}

fs::path real_path_of(const fs::path& root) {
  std::error_code ec;
  fs::path absolute = fs::absolute(root, ec);
  if (ec) absolute = root;
  auto resolved = resolve_on_disk("/", split(absolute.lexically_normal().native()));
  return resolved ? *resolved : absolute.lexically_normal();
}

void fill_info(const struct stat& st, PathInfo& info) {
  info.exists = true;
  info.is_file = S_ISREG(st.st_mode);
  info.is_folder = S_ISDIR(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
}

}  // namespace

Result<std::string> clean_game_key(std::string_view key) {
  if (key.find('\0') != std::string_view::npos) return fail("в пути есть нулевой символ");
  std::string slashed = slash_form(key);
  if (slashed.starts_with("/")) return fail(cat("абсолютный путь: ", slashed));
  if (has_drive_prefix(slashed)) return fail(cat("путь с буквой диска: ", slashed));
  std::vector<std::string> kept;
  for (auto& part : split(slashed)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (kept.empty()) return fail(cat("путь выходит за папку игры: ", slashed));
      kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  if (kept.empty()) return fail(cat("путь не называет файл: ", slashed));
  std::string clean;
  for (const auto& part : kept) {
    if (!clean.empty()) clean += '/';
    clean += part;
  }
  return clean;
}

GamePathChecker::GamePathChecker(fs::path root) : root_(std::move(root)), real_root_(real_path_of(root_)) {}

bool GamePathChecker::stays_inside(const std::string& rel) {
  auto resolved = resolve_on_disk(real_root_, split(rel));
  return resolved && is_within(*resolved, real_root_);
}

bool GamePathChecker::folder_stays_inside(const std::string& rel_folder) {
  if (rel_folder.empty()) return true;
  if (auto hit = folders_.find(rel_folder); hit != folders_.end()) return hit->second;
  bool inside = stays_inside(rel_folder);
  folders_.emplace(rel_folder, inside);
  return inside;
}

Result<fs::path> GamePathChecker::resolve(std::string_view key, PathInfo* info) {
  auto clean = clean_game_key(key);
  if (!clean) return fail(clean.error());
  std::size_t slash = clean->rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : clean->substr(0, slash);
  fs::path path = root_ / *clean;
  if (info) *info = PathInfo{};
  bool inside = folder_stays_inside(folder);
  if (inside) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        if (info) fill_info(st, *info);
      } else {
        inside = stays_inside(*clean);
        if (inside && info && ::stat(path.c_str(), &st) == 0) fill_info(st, *info);
      }
    }
  }
  if (!inside) return fail(cat("путь ведёт по ссылке за папку игры: ", *clean));
  return path;
}

Result<fs::path> safe_game_path(const fs::path& root, std::string_view key) {
  return GamePathChecker(root).resolve(key);
}

}  // namespace tarvelin::minecraft
