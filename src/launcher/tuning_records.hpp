/*
 * Binds each tuning section and its two nested entry types to JSON through constexpr tuples that
 * pair a key with a member pointer. For the sections, setting also attaches a DefaultOf, which
 * supplies the member's built-in value when the key is absent. ReservePack and JreFile entries,
 * which sit inside the anticheat and Java sections, are described with json::field directly. No
 * range or format is judged here: values come out as the document gave them, and the clean_*
 * functions bring them within bounds afterwards. Because the records are positional, the order of
 * a tuple is part of the data format, just like the key strings.
 */
#pragma once
// How each tuning section reads from (and writes to) JSON: one declarative record per section,
// fields in the order of the section's array form. Absent fields take the record's own
// initialisers, so the defaults live in one place.
#include <string_view>
#include <tuple>

#include "core/json_record.hpp"
#include "launcher/tuning_sections.hpp"

namespace tarvelin {
namespace tuning_detail {

// An absent field takes the value the record's own initialiser gives it, so the defaults are
// written once, in the record.
template <class R, class M>
struct DefaultOf {
  // Says which member to read from the default record; holding just this pointer keeps the object
  // usable inside the constexpr field tuples.
  M R::*member;
  M operator()() const {
    // Built on the first call and then shared by the calls for the same R and M. Being a
    // function-local static, its initialisation is thread-safe, and it is constant afterwards.
    static const R defaults{};
    // Returns a copy, so a caller may move from or change a defaulted string or vector without
    // touching the shared record.
    return defaults.*member;
  }
};

// M is deduced from the member pointer, so the default has exactly the member's type and a key
// cannot be paired with a default of another type.
template <class R, class M>
constexpr auto setting(std::string_view key, M R::*member) {
  return json::field(key, member, DefaultOf<R, M>{member});
}

}  // namespace tuning_detail

namespace json {

// The digest is declared without a default, while the name may be left out. The digest's form is
// judged later by keep_pack, which drops the entry from allowed_resourcepacks if it is not 64 hex
// digits.
template <>
struct Record<ReservePack> {
  static constexpr std::string_view name = "ReservePack";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      json::field("sha256", &ReservePack::sha256),
      json::field("name", &ReservePack::name, json::or_default)};
};

// Neither field has a default here, since half an archive entry is of no use. Path and digest are
// checked by is_valid_jre_file during the clean-up of the Java section.
template <>
struct Record<JreFile> {
  static constexpr std::string_view name = "JreFile";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      json::field("file", &JreFile::file),
      json::field("sha256", &JreFile::sha256)};
};

template <>
struct Record<AnticheatTuning> {
  using R = AnticheatTuning;
  static constexpr std::string_view name = "AnticheatTuning";
  // In array form a value is known by its place alone: interval_secs is the ninth element and
  // strikes the tenth. Inserting or swapping a field shifts the meaning of every later element, so
  // keep this order in step with the struct.
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      tuning_detail::setting("enabled", &R::enabled),
      tuning_detail::setting("startup_check", &R::startup_check),
      tuning_detail::setting("runtime_check", &R::runtime_check),
      tuning_detail::setting("deep_check", &R::deep_check),
      tuning_detail::setting("process_scan", &R::process_scan),
      tuning_detail::setting("extra_processes", &R::extra_processes),
      tuning_detail::setting("ignored_processes", &R::ignored_processes),
      tuning_detail::setting("watch_dirs", &R::watch_dirs),
      tuning_detail::setting("interval_secs", &R::interval_secs),
      tuning_detail::setting("strikes", &R::strikes),
      tuning_detail::setting("grace_secs", &R::grace_secs),
      tuning_detail::setting("min_index_files", &R::min_index_files),
      tuning_detail::setting("quarantine_packs", &R::quarantine_packs),
      tuning_detail::setting("close_game", &R::close_game),
      tuning_detail::setting("report", &R::report),
      tuning_detail::setting("bypass_nicknames", &R::bypass_nicknames),
      tuning_detail::setting("allowed_resourcepacks", &R::allowed_resourcepacks),
      tuning_detail::setting("whitelist_cache_days", &R::whitelist_cache_days)};
};

// The three numbers with "heartbeat", "slower" and "timeout" in their keys have a lower bound in
// clean_gate_tuning; refusal_pause_secs has only an upper one, so zero stays zero.
template <>
struct Record<GateTuning> {
  using R = GateTuning;
  static constexpr std::string_view name = "GateTuning";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      tuning_detail::setting("enabled", &R::enabled),
      tuning_detail::setting("stop_on_refusal", &R::stop_on_refusal),
      tuning_detail::setting("refusal_pause_secs", &R::refusal_pause_secs),
      tuning_detail::setting("heartbeat", &R::heartbeat),
      tuning_detail::setting("heartbeat_secs", &R::heartbeat_secs),
      tuning_detail::setting("held_if_slower_secs", &R::held_if_slower_secs),
      tuning_detail::setting("timeout_secs", &R::timeout_secs),
      tuning_detail::setting("session_probe", &R::session_probe),
      tuning_detail::setting("close_game_on_kick", &R::close_game_on_kick),
      tuning_detail::setting("close_game_on_ban", &R::close_game_on_ban),
      tuning_detail::setting("revoke_on_exit", &R::revoke_on_exit),
      tuning_detail::setting("device_ban_check", &R::device_ban_check)};
};

template <>
struct Record<UpdateTuning> {
  static constexpr std::string_view name = "UpdateTuning";
  static constexpr bool positional = true;
  // A single field still needs the tuple, so the array form of this section is a list of one
  // element.
  static constexpr auto fields = std::tuple{tuning_detail::setting("auto_update", &UpdateTuning::auto_update)};
};

template <>
struct Record<TelemetryTuning> {
  using R = TelemetryTuning;
  static constexpr std::string_view name = "TelemetryTuning";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      tuning_detail::setting("events", &R::events),
      tuning_detail::setting("security", &R::security),
      tuning_detail::setting("crash_reports", &R::crash_reports)};
};

// Defaults are filled in per field, so a partial section can mix badly until it is cleaned. With
// only min_mb given as 14000, max_mb reads as 12288; clean_memory_bounds then raises it to 14000,
// and clean_memory_presets lifts default_mb from 5120 to 14000 as well.
template <>
struct Record<MemoryTuning> {
  using R = MemoryTuning;
  static constexpr std::string_view name = "MemoryTuning";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      tuning_detail::setting("min_mb", &R::min_mb),
      tuning_detail::setting("max_mb", &R::max_mb),
      tuning_detail::setting("default_mb", &R::default_mb),
      tuning_detail::setting("high_system_mb", &R::high_system_mb),
      tuning_detail::setting("high_system_default_mb", &R::high_system_default_mb),
      tuning_detail::setting("optimal_min_mb", &R::optimal_min_mb),
      tuning_detail::setting("optimal_max_mb", &R::optimal_max_mb)};
};

// nick_min and nick_max are read independently, and their relation is settled only by
// clean_nick_max once nick_min has been cleaned.
template <>
struct Record<LaunchTuning> {
  using R = LaunchTuning;
  static constexpr std::string_view name = "LaunchTuning";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      tuning_detail::setting("blocked", &R::blocked),
      tuning_detail::setting("block_until", &R::block_until),
      tuning_detail::setting("allow_nicks", &R::allow_nicks),
      tuning_detail::setting("nick_min", &R::nick_min),
      tuning_detail::setting("nick_max", &R::nick_max),
      tuning_detail::setting("nick_chars", &R::nick_chars),
      tuning_detail::setting("after_start", &R::after_start),
      tuning_detail::setting("show_after_exit", &R::show_after_exit),
      tuning_detail::setting("force_verify_id", &R::force_verify_id),
      tuning_detail::setting("emergency_start", &R::emergency_start),
      tuning_detail::setting("start_maximized", &R::start_maximized)};
};

// The defaults of the three archives are empty optionals, so an absent archive looks the same to
// target_jre_file as one that clean_java_tuning has reset.
template <>
struct Record<JavaTuning> {
  using R = JavaTuning;
  static constexpr std::string_view name = "JavaTuning";
  static constexpr bool positional = true;
  // The archives are optional: null or absent means none is given.
  static constexpr auto fields = std::tuple{
      tuning_detail::setting("dir_name", &R::dir_name),
      tuning_detail::setting("version_line", &R::version_line),
      tuning_detail::setting("runtime_marker", &R::runtime_marker),
      tuning_detail::setting("windows", &R::windows),
      tuning_detail::setting("linux", &R::linux),
      tuning_detail::setting("macos", &R::macos)};
};

// In array form [8, 3] means eight for parallel and three for retries.
template <>
struct Record<SyncTuning> {
  static constexpr std::string_view name = "SyncTuning";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      tuning_detail::setting("parallel", &SyncTuning::parallel),
      tuning_detail::setting("retries", &SyncTuning::retries)};
};

}  // namespace json

}  // namespace tarvelin
