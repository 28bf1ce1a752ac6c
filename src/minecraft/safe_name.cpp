/*
 * Rebuilds a name from its own components and joins it to a root without consulting the disk.
 * join_inside first runs safe_relative_name, which refuses absolute forms and resolves dot
 * components on a stack, then checks the joined path again with is_within. An unsafe name ends as
 * nullopt, while an empty result is valid and stands for the root itself.
 */
#include "minecraft/safe_name.hpp"

#include <string>
#include <vector>

namespace tarvelin::minecraft {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::string> safe_relative_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!name.empty() && is_separator(name.front())) return std::nullopt;  // root, or a share
  // A drive prefix ("C:", "C:x") makes a name absolute or drive-relative on Windows.
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return std::nullopt;

  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      // With nothing left to pop, ".." would climb above the top: "a/../../b" pushes "a", pops it,
      // and is refused at the second "..".
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

bool is_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.lexically_normal();
  auto p = path.lexically_normal();
  auto ri = r.begin(), pi = p.begin();
  for (; ri != r.end(); ++ri) {
    if (ri->empty()) continue;  // the trailing "" of "dir/"
    // Whole components are compared, so a root "/g/mods" does not hold "/g/mods2/x"; a path that
    // ends before the root does fails too.
    if (pi == p.end() || *ri != *pi) return false;
    ++pi;
  }
  return true;
}

std::optional<std::filesystem::path> join_inside(const std::filesystem::path& root, std::string_view name) {
  auto safe = safe_relative_name(name);
  if (!safe) return std::nullopt;
  std::filesystem::path out = safe->empty() ? root : root / std::filesystem::path(*safe);
  if (!is_within(root, out)) return std::nullopt;
  return out;
}

}  // namespace tarvelin::minecraft
