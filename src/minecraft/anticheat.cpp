#include "minecraft/anticheat.hpp"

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

enum class Membership { no_index, member, stranger };

Membership membership(std::string_view key, std::string_view lowered_name) {
  return ANTICHEAT_INDEX.visit([&](const AnticheatIndex* index) {
    if (!index) return Membership::no_index;
    if (lowered_name.empty()) return Membership::stranger;
    if (index->expected_files.contains(std::string(key)) || index->managed_paths.contains(std::string(key)) ||
        index->known_names.contains(std::string(lowered_name))) {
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
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::string_view rest = slashed;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return text::to_lower(rest);
}

void rebuild_anticheat_index(const IndexV3& index) {
  AnticheatIndex fresh;
  for (const auto& [path, meta] : index.files) {
    fresh.expected_files[normalize_rel_path(path)] = ExpectedFile{text::to_lower(meta.sha256), meta.size};
  }
  for (const auto& path : index.managed_files) fresh.managed_paths.insert(normalize_rel_path(path));
  // The lock mod is the launcher's own: its identity is the embedded jar's, whatever the build says.
  fresh.expected_files[std::string(kLockModKey)] = ExpectedFile{LOCK_JAR_SHA256(), lock_jar_size()};
  fresh.known_names.insert(std::string(kLockJarName));
  LAUNCHER_FILES.visit([&](const PathKeySet* own) {
    if (own) fresh.managed_paths.insert(own->begin(), own->end());
  });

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

void allow_launcher_file(std::string_view relative_path) {
  const std::string_view name = last_path_part(relative_path);
  if (name.empty() || !text::is_valid_utf8(name)) return;
  const std::string key = normalize_rel_path(relative_path);
  (void)LAUNCHER_FILES.update([&](std::optional<PathKeySet>& own) {
    if (!own) own.emplace();
    own->insert(key);
  });
  const std::string lowered = text::to_lower(name);
  (void)ANTICHEAT_INDEX.update([&](std::optional<AnticheatIndex>& index) {
    if (!index) return;
    index->managed_paths.insert(key);
    index->known_names.insert(lowered);
  });
}

bool is_index_member(std::string_view relative_path, std::string_view name) {
  return membership(normalize_rel_path(relative_path), text::to_lower(name)) != Membership::stranger;
}

FileVerdict check_whitelisted_file(std::string_view relative_path, std::string_view name, const std::filesystem::path& full_path) {
  if (is_index_member(relative_path, name)) return FileVerdict::Allowed;

  auto status = platform::entry_status(full_path, true);
  if (status && status->kind == platform::EntryKind::folder) return FileVerdict::Unauthorized;

  const std::string shown = name.empty() ? text::path_text(full_path.filename()) : std::string(name);
  auto digest = utils::sha256_file_remembered(full_path);
  if (!digest) {
    log::warn(kAnticheatTarget, cat("[AntiCheat] ", shown, " не прочитан (", digest.error(), "), вердикт отложен"));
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

std::string checked_name(const std::string& raw_name) { return text::is_valid_utf8(raw_name) ? raw_name : std::string(); }

bool is_skipped_name(std::string_view name) { return name.starts_with('.') || name == "README.txt"; }

bool matches_forbidden_name(std::string_view name, std::string_view pattern) {
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = text::trim(dot == std::string_view::npos ? name : name.substr(0, dot));
  if (stem == pattern) return true;
  if (stem.size() < pattern.size() || pattern.empty()) return false;
  if (stem.starts_with(pattern)) {
    const std::u32string after = text::decode(stem.substr(pattern.size()));
    if (!after.empty() && !text::is_alphanumeric(after.front())) return true;
  }
  if (stem.ends_with(pattern)) {
    const std::u32string before = text::decode(stem.substr(0, stem.size() - pattern.size()));
    if (!before.empty() && !text::is_alphanumeric(before.back())) return true;
  }
  return false;
}

void reset_anticheat_index_for_tests() {
  (void)ANTICHEAT_INDEX.store(std::nullopt);
  (void)LAUNCHER_FILES.store(std::nullopt);
  ANTICHEAT_ENFORCING = false;
}

}  // namespace tarvelin::minecraft
