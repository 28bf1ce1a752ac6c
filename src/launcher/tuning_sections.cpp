// Built-in defaults and the clean-up of the tuning sections. Entries that fail a rule are
// dropped and numbers out of range clamped, all silently: only an unreadable section is news.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "launcher/tuning_sections.hpp"
#include "platform/target_os.hpp"

namespace tarvelin {
namespace {

// Plain ASCII ranges keep the result independent of the locale; bytes of a multi-byte UTF-8
// character match none of them.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <class Pred>
bool all_of(std::string_view s, Pred pred) {
  return std::all_of(s.begin(), s.end(), pred);
}

// The upper bound is applied first and the lower one last, so low wins if the two ever cross:
// value 20 with low 10 and high 8 gives 10. Callers passing literals name T explicitly, because
// deduction would otherwise see both int and the field's type.
template <class T>
T clamp_into(T value, T low, T high) {
  return std::max(std::min(value, high), low);
}

// The first `limit` entries that `keep` accepts, each as `keep` rewrote it.
template <class T, class Keep>
void filter_list(std::vector<T>& list, std::size_t limit, Keep keep) {
  std::vector<T> kept;
  for (auto& entry : list) {
    // Checked before keep runs, so the limit counts accepted entries and rejected ones use up none
    // of it.
    if (kept.size() == limit) break;
    // keep may rewrite the entry through its reference, so it has to run before the move.
    if (keep(entry)) kept.push_back(std::move(entry));
  }
  list = std::move(kept);
}

constexpr std::size_t kProcessListLimit = 200;
constexpr std::size_t kNicknameListLimit = 500;
constexpr std::size_t kPackListLimit = 500;

// Process names are compared lower-cased and without ".exe", so the rule normalises the entry
// in place and then judges the normalised form.
bool keep_process_name(std::string& entry) {
  // Lower-casing comes before the suffix test so that ".EXE" is recognised too: " Tool.EXE "
  // becomes "tool.exe" and then "tool".
  std::string name = text::to_lower(text::trim(entry));
  while (name.ends_with(".exe")) name.resize(name.size() - 4);
  std::string_view judged = text::trim(name);
  // The length is measured without the suffix, so "ab.exe" counts as two characters and is
  // dropped.
  if (judged.size() < 3 || judged.size() > 64) return false;
  // An entry is a bare process name; anything with a path separator is refused rather than cut
  // down to its last part.
  if (judged.find('\\') != std::string_view::npos || judged.find('/') != std::string_view::npos) return false;
  entry = std::move(name);
  return true;
}

// Accepts just these three folder names, matched exactly and case-sensitively. A list with no
// valid name ends up empty; the built-in list is not put back.
void clean_watch_dirs(std::vector<std::string>& dirs) {
  std::vector<std::string> kept;
  for (auto& dir : dirs) {
    if (dir != "mods" && dir != "resourcepacks" && dir != "texturepacks") continue;
    if (!kept.empty() && kept.back() == dir) continue;
    kept.push_back(std::move(dir));
  }
  dirs = std::move(kept);
}

// Judges without rewriting: a nickname with surrounding spaces is dropped, not trimmed.
bool keep_nickname(const std::string& nick) {
  return nick.size() >= 3 && nick.size() <= 16 && all_of(nick, [](char c) { return is_ascii_alnum(c) || c == '_'; });
}

bool keep_pack(ReservePack& pack) {
  std::string digest = text::to_lower(text::trim(pack.sha256));
  // Checking for lower-case digits is enough because the digest has just been lower-cased; 64 hex
  // digits are the 32 bytes of a SHA-256.
  if (digest.size() != 64 || !all_of(digest, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return false;
  }
  pack.sha256 = std::move(digest);
  return true;
}

// A text that must say something but not too much falls back to its default.
void keep_unless_blank_or_long(std::string& value, const char* fallback) {
  if (text::is_blank(value) || value.size() > 200) value = fallback;
}

}  // namespace

AnticheatTuning default_anticheat_tuning() { return AnticheatTuning{}; }

JavaTuning default_java_tuning() { return JavaTuning{}; }

// Returns a reference into java, so the argument must outlive the result; binding it to a
// temporary JavaTuning would leave it dangling.
const std::optional<JreFile>& target_jre_file(const JavaTuning& java) {
  switch (platform::target_os()) {
    case platform::TargetOs::Windows: return java.windows;
    case platform::TargetOs::Macos: return java.macos;
    case platform::TargetOs::Linux: break;
  }
  return java.linux;
}

// The character set for the part after "java/" has no slash, so a path cannot reach into a
// subfolder. The digest may be in either case and is kept as written, unlike the one in keep_pack.
bool is_valid_jre_file(const JreFile& jre) {
  constexpr std::string_view prefix = "java/";
  const std::string& file = jre.file;
  if (file.size() < prefix.size() || !file.starts_with(prefix)) return false;
  if (file.find("..") != std::string::npos) return false;
  if (file.size() > 120) return false;
  std::string_view name = std::string_view(file).substr(prefix.size());
  if (!all_of(name, [](char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_'; })) {
    return false;
  }
  if (!file.ends_with(".zip") && !file.ends_with(".tar.gz")) return false;
  return jre.sha256.size() == 64 && all_of(jre.sha256, is_hex_digit);
}

// Out-of-range numbers move to the nearest bound: interval_secs 0 becomes 2 and strikes 0 becomes
// 1. grace_secs and whitelist_cache_days have only a ceiling, so zero is a valid value for both.
void clean_anticheat_tuning(AnticheatTuning& a) {
  filter_list(a.extra_processes, kProcessListLimit, keep_process_name);
  filter_list(a.ignored_processes, kProcessListLimit, keep_process_name);
  clean_watch_dirs(a.watch_dirs);
  a.interval_secs = clamp_into<std::uint64_t>(a.interval_secs, 2, 60);
  a.strikes = clamp_into<std::uint32_t>(a.strikes, 1, 20);
  a.grace_secs = std::min<std::uint64_t>(a.grace_secs, 600);
  a.min_index_files = clamp_into<std::uint64_t>(a.min_index_files, 10, 100000);
  filter_list(a.bypass_nicknames, kNicknameListLimit, keep_nickname);
  filter_list(a.allowed_resourcepacks, kPackListLimit, keep_pack);
  a.whitelist_cache_days = std::min<std::uint64_t>(a.whitelist_cache_days, 60);
}

void clean_gate_tuning(GateTuning& g) {
  g.refusal_pause_secs = std::min<std::uint64_t>(g.refusal_pause_secs, 30);
  g.heartbeat_secs = clamp_into<std::uint64_t>(g.heartbeat_secs, 10, 600);
  g.held_if_slower_secs = clamp_into<std::uint64_t>(g.held_if_slower_secs, 1, 60);
  g.timeout_secs = clamp_into<std::uint64_t>(g.timeout_secs, 5, 120);
}

// min_mb goes first because it is the floor for max_mb. It can reach at most 16384, well below
// 65536, so the second range is never inverted.
void clean_memory_bounds(MemoryTuning& m) {
  m.min_mb = clamp_into<std::uint32_t>(m.min_mb, 1024, 16384);
  m.max_mb = clamp_into<std::uint32_t>(m.max_mb, m.min_mb, 65536);
}

// Needs bounds already cleaned by clean_memory_bounds. optimal_min_mb is settled before it serves
// as the floor of optimal_max_mb: with bounds 4096 and 8192, optimal values 9000 and 6000 both
// become 8192.
void clean_memory_presets(MemoryTuning& m) {
  m.optimal_min_mb = clamp_into(m.optimal_min_mb, m.min_mb, m.max_mb);
  m.optimal_max_mb = clamp_into(m.optimal_max_mb, m.optimal_min_mb, m.max_mb);
  m.high_system_default_mb = clamp_into(m.high_system_default_mb, m.min_mb, m.max_mb);
  m.default_mb = clamp_into(m.default_mb, m.min_mb, m.max_mb);
}

void clean_launch_tuning(LaunchTuning& l) {
  l.nick_min = clamp_into<std::uint64_t>(l.nick_min, 1, 16);

  bool chars_ok = !l.nick_chars.empty() && l.nick_chars.size() <= 40 &&
                  all_of(l.nick_chars, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
  // One bad character rejects the whole set, since dropping just that character could change what
  // the rest describes.
  if (!chars_ok) l.nick_chars = kDefaultNickChars;

  // Everything but the exact word "minimize" means "keep", including an empty or differently cased
  // value.
  if (l.after_start != "minimize") l.after_start = "keep";

  // SIZE_MAX makes the list effectively unlimited. The length is counted in bytes, so a non-ASCII
  // nickname reaches 32 sooner.
  filter_list(l.allow_nicks, SIZE_MAX, [](const std::string& nick) { return !text::is_blank(nick) && nick.size() <= 32; });

  // Here unsuitable characters are skipped and the rest kept: "ab c/1" becomes "abc1". The cap
  // counts kept characters only.
  std::string id;
  for (char c : l.force_verify_id) {
    if (id.size() == 64) break;
    if (is_ascii_alnum(c) || c == '-' || c == '_' || c == '.') id.push_back(c);
  }
  l.force_verify_id = std::move(id);
}

// Requires nick_min to be cleaned first; it is then at most 16, so the range up to 32 holds at
// least one value and nick_max never falls below nick_min.
void clean_nick_max(LaunchTuning& l) { l.nick_max = clamp_into<std::uint64_t>(l.nick_max, l.nick_min, 32); }

void clean_java_tuning(JavaTuning& j) {
  bool dir_ok = j.dir_name.size() >= 4 && j.dir_name.size() <= 24 && j.dir_name.starts_with("jre-") &&
                all_of(j.dir_name, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.'; });
  if (!dir_ok) j.dir_name = kDefaultJreDir;
  keep_unless_blank_or_long(j.version_line, kDefaultJavaVersionLine);
  keep_unless_blank_or_long(j.runtime_marker, kDefaultJavaRuntimeMarker);
  // An invalid archive is reset on its own, leaving the other two platforms as they were.
  for (auto* archive : {&j.windows, &j.linux, &j.macos}) {
    if (*archive && !is_valid_jre_file(**archive)) archive->reset();
  }
}

// The lower bound of 1 keeps a zero in the document from reaching the users of either setting.
void clean_sync_tuning(SyncTuning& s) {
  s.parallel = clamp_into<std::uint64_t>(s.parallel, 1, 32);
  s.retries = clamp_into<std::uint32_t>(s.retries, 1, 10);
}

}  // namespace tarvelin
