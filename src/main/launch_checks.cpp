/*
 * Decides from the nickname and the tuning whether a launch may begin and which later stages it
 * runs. run_launch_prechecks ties the steps together: it checks the nickname, derives the flags,
 * tests the block window and then reads the two busy flags of the folder work. The first refusal
 * ends the sequence and comes back as a text for the player. The date parser serves the block
 * window alone and reports unreadable input as no value.
 */
#include "main/launch_checks.hpp"

#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/uitext.hpp"
#include "minecraft/folder_work.hpp"

namespace tarvelin {
namespace {

constexpr std::string_view kTarget = "Tarvelin";

// Reads `count` decimal digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t count) {
  // This bound is what lets parse_rfc3339 index fixed positions: once the seconds at 17 and 18
  // have been read, the text is at least 19 characters long.
  if (pos + count > s.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

bool nick_matches(std::string_view nickname, const std::string& chars) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(cat("^[", chars, "]+$")), 0, status));
  if (U_FAILURE(status) || !pattern) return true;
  icu::UnicodeString subject = icu::UnicodeString::fromUTF8(icu::StringPiece(nickname.data(), static_cast<int32_t>(nickname.size())));
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
  if (U_FAILURE(status) || !matcher) return true;
  bool whole = matcher->matches(status);
  // A failure while matching counts as a mismatch, unlike a pattern that fails to compile, which
  // lets the nickname through.
  return U_SUCCESS(status) && whole;
}

}  // namespace

// Order matters: the gate's dependent flags are derived from f.gate_enabled, not from the raw
// setting. With emergency_start and stop_on_refusal both on, gate_enabled becomes false and
// stop_on_refusal follows it. The anticheat flags do not look at the emergency switch.
LaunchFlags launch_flags(const Tuning& t) {
  LaunchFlags f;
  f.emergency = t.launch.emergency_start;
  f.update_enabled = t.update.auto_update && !f.emergency;
  f.gate_enabled = t.gate.enabled && !f.emergency;
  f.stop_on_refusal = t.gate.stop_on_refusal && f.gate_enabled;
  f.heartbeat_enabled = t.gate.heartbeat && f.gate_enabled;
  f.startup_scan = t.anticheat.enabled && t.anticheat.startup_check;
  f.periodic_rescan = t.anticheat.enabled && t.anticheat.deep_check;
  f.minimize_after_start = t.launch.after_start == "minimize";
  f.show_after_exit = t.launch.show_after_exit;
  return f;
}

Status check_nickname(std::string_view nickname, const LaunchTuning& launch) {
  std::string_view nick = text::trim(nickname);
  // Counted in code points, not bytes, so a Cyrillic letter of two bytes counts once against the
  // limits.
  std::size_t length = text::char_count(nick);
  if (length < launch.nick_min || length > launch.nick_max) {
    std::string min = std::to_string(launch.nick_min), max = std::to_string(launch.nick_max);
    return fail(ui_text_fmt("nick.length", {{"min", min}, {"max", max}}));
  }
  if (!nick_matches(nick, launch.nick_chars)) return fail(ui_text_fmt("nick.chars", {{"chars", launch.nick_chars}}));
  return {};
}

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text_in) {
  using namespace std::chrono;
  std::string_view s = text::trim(text_in);
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The separators can be indexed only now, because the successful digit reads above prove that
  // these positions exist.
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                      std::chrono::day(static_cast<unsigned>(*day))};
  // ok() rejects impossible dates such as 30 February. Second 60 is accepted for leap seconds and
  // rolls over into the next minute in the sum below.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t pos = 19;
  nanoseconds fraction{0};
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    // Nanoseconds that one unit of the first fractional digit is worth. For ".25" the loop adds
    // 200,000,000 and then 50,000,000. After nine digits the scale has dropped to 0, so further
    // digits are consumed but add nothing.
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      fraction += nanoseconds((s[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  // The offset is mandatory: a time without one names no definite instant.
  if (pos >= s.size()) return std::nullopt;
  minutes offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours(*oh) + minutes(*om);
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  auto local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) + fraction;
  // Subtracting the offset gives UTC: 12:00 at +03:00 becomes 09:00, and at -03:00 it becomes
  // 15:00.
  return time_point_cast<system_clock::duration>(local - offset);
}

bool launch_blocked(std::string_view nickname, const LaunchTuning& launch, std::chrono::system_clock::time_point now) {
  if (!launch.blocked) return false;
  // The end is exclusive: at exactly block_until the launch is open again.
  if (auto until = parse_rfc3339(launch.block_until); until && now >= *until) return false;
  const std::string nick = text::ascii_lower(text::trim(nickname));
  for (const auto& allowed : launch.allow_nicks)
    if (text::ascii_lower(allowed) == nick) return false;
  return true;
}

// The nickname and block rules come from `launch`, the flags from `tuning`. An emergency start
// still has to pass the nickname, the block window and both busy checks.
Result<LaunchFlags> run_launch_prechecks(std::string_view username, const LaunchTuning& launch, const Tuning& tuning) {
  if (auto nick = check_nickname(username, launch); !nick) return fail(nick.error());
  LaunchFlags flags = launch_flags(tuning);
  if (flags.emergency) log::warn(kTarget, "[Launch] Аварийный старт: обновление, гейт и проверка сервера пропускаются");
  if (launch_blocked(username, launch, clock().wall_now())) return fail(ui_text("launch.blocked"));
  if (minecraft::RELOCATION_BUSY.load()) return fail(ui_text("error.relocating"));
  if (minecraft::FILE_CHECK_BUSY.load()) return fail(std::string(minecraft::kFileCheckBusyText));
  return flags;
}

}  // namespace tarvelin
