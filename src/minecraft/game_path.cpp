/*
 * Turns index keys into paths that stay under the game folder, even when links on disk redirect
 * them. A key is first cleaned as text, then its folder is resolved link by link and the verdict
 * is cached with an open folder handle. The last name is looked up anew on each check, relative to
 * that handle when there is one. Because folder verdicts are kept for the checker's lifetime, a
 * link put in place of a checked folder later goes unnoticed by that checker.
 */
#include "minecraft/game_path.hpp"

#include <deque>
#include <system_error>
#include <vector>

#include "core/strings.hpp"
#include "minecraft/paths.hpp"
#include "platform/files.hpp"

namespace tarvelin::minecraft {
namespace fs = std::filesystem;

namespace {

// Bounds link cycles: the 41st link met in one resolution makes it give up, and stays_inside
// counts that as outside.
constexpr int kMaxLinks = 40;

bool has_drive_prefix(std::string_view key) {
  return key.size() >= 2 && key[1] == ':' &&
         ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= 'a' && key[0] <= 'z'));
}

// Empty parts are kept: "a//b" gives "a", "", "b", and an empty text gives one empty part, so
// callers must skip them.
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
  // Whole components keep "/g/game2" out of "/g/game", which a plain text prefix would let in.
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
      // Links before this point are already expanded, so ".." leaves the link's target and not the
      // folder holding the link. At "/" it stays at "/".
      current = current.parent_path();
      continue;
    }
    fs::path next = current / part;
    auto info = platform::entry_info(next);
    // A missing or unreadable entry counts as an ordinary name, so paths not yet created still
    // resolve.
    if (!info || info->kind != platform::EntryKind::link) {
      current = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) return std::nullopt;
    std::error_code ec;
    fs::path target = fs::read_symlink(next, ec);
    if (ec) return std::nullopt;
    auto parts = split(target.native());
    if (target.is_absolute()) current = "/";
    // The target's parts go before what is left. With current "/g", a link "a" to "../x" and "f"
    // still pending, the queue becomes "..", "x", "f" and ends at "/x/f". A relative target works
    // because current is still the link's own folder.
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return current;
}

// Falls back to the normalized absolute path when the links cannot be resolved.
fs::path real_path_of(const fs::path& root) {
  std::error_code ec;
  fs::path absolute = fs::absolute(root, ec);
  if (ec) absolute = root;
  auto resolved = resolve_on_disk("/", split(absolute.lexically_normal().native()));
  return resolved ? *resolved : absolute.lexically_normal();
}

void fill_info(const platform::EntryInfo& entry, PathInfo& info) {
  info.exists = true;
  info.is_file = entry.kind == platform::EntryKind::file;
  info.is_folder = entry.kind == platform::EntryKind::folder;
  info.size = entry.size;
  info.mtime = entry.mtime;
}

// An entry that could be looked at: not missing, no error.
bool seen(const platform::FileResult<platform::EntryInfo>& entry) {
  return entry && entry->kind != platform::EntryKind::missing;
}

}  // namespace

// A key already in clean form: "/" separators, no empty, "." or ".." component, not absolute,
// no drive, no NUL. Most index keys are; they skip the general path below.
bool is_plain_key(std::string_view key) {
  if (key.empty() || key.front() == '/' || key.back() == '/' || has_drive_prefix(key)) return false;
  std::size_t start = 0;
  // Runs one step past the last character so that the final component is tested like the others.
  for (std::size_t i = 0; i <= key.size(); ++i) {
    if (i < key.size()) {
      char c = key[i];
      if (c == '\\' || c == '\0') return false;
      if (c != '/') continue;
    }
    std::string_view part = key.substr(start, i - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = i + 1;
  }
  return true;
}

// Resolves ".." in the text alone: "a/../b" becomes "b", while "a/../../b" is refused because
// nothing is left to drop at the second "..".
Result<std::string> clean_game_key(std::string_view key) {
  if (is_plain_key(key)) return std::string(key);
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

// Starts from the resolved root so both sides of the comparison are free of links; otherwise a
// root reached through a link would make its own files look outside.
bool GamePathChecker::stays_inside(const std::string& rel) {
  auto resolved = resolve_on_disk(real_root_, split(rel));
  return resolved && is_within(*resolved, real_root_);
}

// Looks up a folder's verdict, computing it on first use. Consecutive keys of one folder hit the
// remembered last entry and skip the map search.
const GamePathChecker::Folder& GamePathChecker::folder(std::string_view rel_folder) {
  if (last_folder_ && rel_folder == last_folder_rel_) return *last_folder_;
  auto hit = folders_.find(rel_folder);
  if (hit == folders_.end()) {
    Folder entry;
    const std::string rel(rel_folder);
    entry.inside = rel.empty() || stays_inside(rel);
    if (entry.inside) {
      fs::path path = rel.empty() ? root_ : root_ / rel;
      platform::OpenOptions options;
      options.folder = true;
      options.lookup_only = true;
      // A failed open, as for a folder not created yet, leaves the handle closed for good; lookups
      // in that folder then go by full path.
      if (auto handle = platform::open_file(path, options)) entry.handle = std::move(*handle);
    }
    hit = folders_.emplace(rel, std::move(entry)).first;
  }
  // Elements of the map stay where they are while others are added.
  last_folder_ = &hit->second;
  // Copied, because the view belongs to the caller's key and may not outlive this call.
  last_folder_rel_.assign(rel_folder);
  return hit->second;
}

Result<std::string> GamePathChecker::check(std::string_view key, PathInfo* info) {
  std::string clean;
  auto checked = check_in_place(key, clean, info);
  if (!checked) return fail(std::move(checked.error()));
  // Equal pointers mean the view lies in the local buffer, which can be returned itself; a plain
  // key's view points into the caller's text and needs a copy.
  if (checked->data() == clean.data()) return clean;
  return std::string(*checked);
}

// The returned view points into `key` or `clean_text`, so both must outlive it. `folder_out` stays
// null unless the name exists, is no link and its folder has an open handle.
Result<std::string_view> GamePathChecker::check_in_place(std::string_view key, std::string& clean_text,
                                                         PathInfo* info, const platform::File** folder_out) {
  if (folder_out) *folder_out = nullptr;
  std::string_view clean = key;
  if (!is_plain_key(key)) {
    auto cleaned = clean_game_key(key);
    if (!cleaned) return fail(std::move(cleaned.error()));
    clean_text = std::move(*cleaned);
    clean = clean_text;
  }
  if (info) *info = PathInfo{};
  std::size_t slash = clean.rfind('/');
  const Folder& parent = folder(slash == std::string_view::npos ? std::string_view() : clean.substr(0, slash));
  bool inside = parent.inside;
  if (inside) {
    // Relative to the folder's descriptor, so the kernel does not walk the whole path again.
    // The view need not end in a NUL: the name goes through a buffer kept for the next key.
    name_.assign(clean.substr(slash == std::string_view::npos ? 0 : slash + 1));
    const char* name = name_.c_str();
    const fs::path full = parent.handle.is_open() ? fs::path() : root_ / clean;
    auto stat_at = [&](bool follow) {
      if (parent.handle.is_open()) return platform::entry_info_at(parent.handle, name, follow);
      return follow ? platform::target_info(full) : platform::entry_info(full);
    };
    // A missing name passes with `exists` left false, since its folder was already found inside.
    if (auto own = stat_at(false); seen(own)) {
      if (own->kind != platform::EntryKind::link) {
        if (info) fill_info(*own, *info);
        if (folder_out && parent.handle.is_open()) *folder_out = &parent.handle;
      } else {
        // Only a link in the last place needs the full resolution again. One that dangles inside
        // the root is accepted, with `info` left empty.
        inside = stays_inside(std::string(clean));
        if (inside && info) {
          if (auto target = stat_at(true); seen(target)) fill_info(*target, *info);
        }
      }
    }
  }
  if (!inside) return fail(cat("путь ведёт по ссылке за папку игры: ", clean));
  return clean;
}

// Vouches for the folder only: the name itself is not looked at, so it may be missing or a link.
// The pointer refers to the checker's own cache.
const platform::File* GamePathChecker::plain_key_folder(std::string_view key) {
  if (!is_plain_key(key)) return nullptr;
  const std::size_t slash = key.rfind('/');
  const Folder& parent = folder(slash == std::string_view::npos ? std::string_view() : key.substr(0, slash));
  return parent.inside && parent.handle.is_open() ? &parent.handle : nullptr;
}

PathInfo path_info_of(const platform::EntryStatus& status) {
  PathInfo info;
  info.exists = true;
  info.is_file = status.kind == platform::EntryKind::file;
  info.is_folder = status.kind == platform::EntryKind::folder;
  info.size = status.size;
  // Whole seconds, 0 before 1970, as the metadata of a path gives them.
  info.mtime = status.modified_s > 0 ? static_cast<std::uint64_t>(status.modified_s) : 0;
  return info;
}

// Joins to the root as it was given, not to its resolved form, so links in the root's own path
// remain in the answer.
Result<fs::path> GamePathChecker::resolve(std::string_view key, PathInfo* info) {
  auto clean = check(key, info);
  if (!clean) return fail(clean.error());
  return root_ / *clean;
}

// Builds a fresh checker per call, so nothing is cached between keys and the root is resolved each
// time; for many keys, keep one checker.
Result<fs::path> safe_game_path(const fs::path& root, std::string_view key) {
  return GamePathChecker(root).resolve(key);
}

}  // namespace tarvelin::minecraft
