/*
 * Keeps the index of accepted files and judges single entries against it. A rebuild fills a fresh
 * index from the build, the lock mod and the launcher's own paths, then swaps it in whole and sets
 * the enforcing flag from its size. An entry is first turned into keys, then looked up in the
 * index, and is hashed and held against the allowed digests only when that look-up rejects it.
 * Paths must go through the same key functions on storing and on asking, or a listed file would
 * look foreign.
 */
#include "minecraft/anticheat.hpp"

#include <algorithm>
#include <utility>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/lockmod.hpp"
#include "minecraft/parallel.hpp"
#include "minecraft/whitelist.hpp"
#include "platform/file_entries.hpp"
#include "utils/digest_memo.hpp"

namespace tarvelin::minecraft {

RwSlot<AnticheatIndex> ANTICHEAT_INDEX;
RwSlot<PathKeySet> LAUNCHER_FILES;

namespace {

// no_index and member both pass is_index_member; a stranger goes on to the content check.
enum class Membership { no_index, member, stranger };

Membership membership(const EntryKeys& keys) {
  return ANTICHEAT_INDEX.visit([&](const AnticheatIndex* index) {
    if (!index) return Membership::no_index;
    // Stands after the index test, so without an index even an entry with empty keys passes.
    if (keys.lowered_name.empty()) return Membership::stranger;
    if (index->expected_files.contains(keys.key) || index->managed_paths.contains(keys.key) ||
        index->known_names.contains(keys.lowered_name)) {
      return Membership::member;
    }
    return Membership::stranger;
  });
}

}  // namespace

std::string_view last_path_part(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string normalize_rel_path(std::string_view path) {
  // Every backslash becomes "/" before the leading "/" go, so leading separators of both kinds go.
  const std::size_t start = std::min(path.find_first_not_of("/\\"), path.size());
  std::string key(path.substr(start));
  bool ascii = true;
  for (char& c : key) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A single non-ASCII byte sends the whole key through the full lower-casing below.
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  // Lower-casing ASCII letters first changes nothing for the full lower-casing of the rest:
  // they stay cased letters, the only thing its context rules (final sigma) look at.
  return ascii ? key : text::to_lower(key);
}

std::string index_key(std::string_view path) {
  if (!platform::names_are_case_sensitive()) return normalize_rel_path(path);
  // For an empty path or one of separators only, the search gives npos; the minimum turns it into
  // the length, so substr yields an empty key instead of throwing.
  const std::size_t start = std::min(path.find_first_not_of("/\\"), path.size());
  std::string key(path.substr(start));
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

std::string name_key(std::string_view name) {
  return platform::names_are_case_sensitive() ? std::string(name) : text::to_lower(name);
}

void rebuild_anticheat_index(const IndexV3& index) {
  AnticheatIndex fresh;
  fresh.expected_files.reserve(index.files.size() + 1);
  fresh.managed_paths.reserve(index.managed_files.size());
  for (const auto& [path, meta] : index.files) {
    // Paths that fall on the same key, such as two differing only in case where case is ignored,
    // share one entry, and the one read last wins.
    fresh.expected_files[index_key(path)] = ExpectedFile{text::to_lower(meta.sha256), meta.size};
  }
  for (const auto& path : index.managed_files) fresh.managed_paths.insert(index_key(path));
  // The lock mod is the launcher's own: its identity is the embedded jar's, whatever the build says.
  fresh.expected_files[std::string(kLockModKey)] = ExpectedFile{LOCK_JAR_SHA256(), lock_jar_size()};
  fresh.known_names.insert(std::string(kLockJarName));
  LAUNCHER_FILES.visit([&](const PathKeySet* own) {
    if (own) fresh.managed_paths.insert(own->begin(), own->end());
  });

  // Counted before the move below empties fresh. Managed paths do not count, the lock mod does:
  // with a minimum of 50, 49 other files are enough.
  const std::size_t n = fresh.expected_files.size();
  const std::uint64_t m = anticheat_tuning().min_index_files;
  (void)ANTICHEAT_INDEX.store(std::move(fresh));
  const bool enforcing = n >= m;
  ANTICHEAT_ENFORCING.exchange(enforcing);
  if (enforcing) {
    log::info(kAnticheatTarget, cat("[AntiCheat] In-Memory RAM Index обновлён: ", n, " файлов со сверкой содержимого"));
  } else {
    log::warn(kAnticheatTarget, cat("[AntiCheat] Индекс сборки содержит всего ", n, " файлов, меры не применяются, только журнал"));
  }
}

EntryKeys entry_keys(std::string_view relative_path, std::string_view name) {
  // Empty keys mark the entry as a stranger for look-ups and as nothing to record for
  // allow_launcher_entry.
  if (name.empty() || !text::is_valid_utf8(name)) return {};
  return {index_key(relative_path), name_key(name)};
}

void allow_launcher_file(std::string_view relative_path) {
  allow_launcher_entry(entry_keys(relative_path, last_path_part(relative_path)));
}

void allow_launcher_entry(const EntryKeys& keys) {
  if (keys.lowered_name.empty()) return;
  (void)LAUNCHER_FILES.update([&](std::optional<PathKeySet>& own) {
    if (!own) own.emplace();
    own->insert(keys.key);
  });
  (void)ANTICHEAT_INDEX.update([&](std::optional<AnticheatIndex>& index) {
    // With no index yet, the path waits in LAUNCHER_FILES until a rebuild copies it.
    if (!index) return;
    index->managed_paths.insert(keys.key);
    index->known_names.insert(keys.lowered_name);
  });
}

bool is_index_member(std::string_view relative_path, std::string_view name) {
  return is_index_member(entry_keys(relative_path, name));
}

bool is_index_member(const EntryKeys& keys) { return membership(keys) != Membership::stranger; }

FileVerdict check_whitelisted_file(std::string_view relative_path, std::string_view name, const std::filesystem::path& full_path) {
  return check_whitelisted_entry(entry_keys(relative_path, name), name, full_path);
}

FileVerdict check_whitelisted_entry(const EntryKeys& keys, std::string_view name, const std::filesystem::path& full_path,
                                    std::optional<platform::EntryKind> target_kind) {
  // Membership goes by path or name and says nothing about content; the monitor compares indexed
  // files with their digests in a step of its own.
  if (is_index_member(keys)) return FileVerdict::Allowed;

  if (!target_kind) {
    // A failed look-up leaves the kind unset, so the entry still goes on to hashing, and a read
    // error there ends as Unreadable.
    if (auto status = platform::entry_status(full_path, true)) target_kind = status->kind;
  }
  if (target_kind == platform::EntryKind::folder) return FileVerdict::Unauthorized;

  const std::string shown = name.empty() ? text::path_text(full_path.filename()) : std::string(name);
  auto digest = utils::sha256_file_remembered(full_path);
  if (!digest) {
    log::warn(kAnticheatTarget, cat("[AntiCheat] ", shown, " не прочитан (", digest.error(), "), вердикт отложен"));
    // Kept apart from Unauthorized because the monitor counts no strike for it, so a file that
    // cannot be read for a moment does not move towards removal.
    return FileVerdict::Unreadable;
  }
  if (!is_allowed_pack_digest(*digest)) return FileVerdict::Unauthorized;
  log::info(kAnticheatTarget, cat("[AntiCheat] Файл разрешён подписанным вайтлистом: ", shown, " = '",
                                  allowed_pack_display_name(*digest), "' (", digest->substr(0, 16), "...)"));
  return FileVerdict::Allowed;
}

void remember_digests(const std::vector<std::filesystem::path>& files) {
  run_parallel(files.size(), [&](std::size_t i) { (void)utils::sha256_file_remembered(files[i]); });
}

bool is_skipped_name(std::string_view name) { return name.starts_with('.') || name == "README.txt"; }

bool matches_forbidden_name(std::string_view name, std::string_view pattern) {
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = text::trim(dot == std::string_view::npos ? name : name.substr(0, dot));
  if (stem == pattern) return true;
  // Every stem begins and ends with an empty pattern, so it is stopped here; it can match only an
  // empty stem, above.
  if (stem.size() < pattern.size() || pattern.empty()) return false;
  if (stem.starts_with(pattern)) {
    const std::u32string after = text::decode(stem.substr(pattern.size()));
    // With the pattern "inject", "inject-tool.exe" matches, while "injector.exe" does not, since
    // "o" follows. The rest is decoded first so that a multi-byte neighbour is judged as one
    // character.
    if (!after.empty() && !text::is_alphanumeric(after.front())) return true;
  }
  if (stem.ends_with(pattern)) {
    const std::u32string before = text::decode(stem.substr(0, stem.size() - pattern.size()));
    // The same test on the other side: "my_inject" matches, "reinject" does not.
    if (!before.empty() && !text::is_alphanumeric(before.back())) return true;
  }
  return false;
}

void reset_anticheat_index_for_tests() {
  (void)ANTICHEAT_INDEX.store(std::nullopt);
  (void)LAUNCHER_FILES.store(std::nullopt);
  // Storing an empty index does not touch this flag, so it is cleared separately.
  ANTICHEAT_ENFORCING = false;
}

}  // namespace tarvelin::minecraft
