#pragma once
// The eight tuning sections of the maker's live document, each a plain record whose member
// initialisers are its built-in defaults. One definition of the defaults serves the reader
// (absent keys, absent or unreadable sections) and the accessors of the live settings store.
//
// Fields are declared in the order of the section's positional (array) form. After
// `clean_*` every value lies inside its bounds, so the rest of the launcher never checks them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin {

// A resource pack allowed by its SHA-256 (lower-case hex after clean-up).
struct ReservePack {
  std::string sha256;
  std::string name;  // empty is logged as "(без имени)"

  bool operator==(const ReservePack&) const = default;
};

struct AnticheatTuning {
  bool enabled = true;
  bool startup_check = true;
  bool runtime_check = true;
  bool deep_check = true;
  bool process_scan = true;
  std::vector<std::string> extra_processes;
  std::vector<std::string> ignored_processes;
  std::vector<std::string> watch_dirs{"mods", "resourcepacks", "texturepacks"};
  std::uint64_t interval_secs = 5;
  std::uint32_t strikes = 3;
  std::uint64_t grace_secs = 30;
  std::uint64_t min_index_files = 50;
  bool quarantine_packs = true;
  bool close_game = true;
  bool report = true;
  std::vector<std::string> bypass_nicknames;
  std::vector<ReservePack> allowed_resourcepacks;
  std::uint64_t whitelist_cache_days = 14;

  bool operator==(const AnticheatTuning&) const = default;
};

struct GateTuning {
  bool enabled = true;
  bool stop_on_refusal = false;
  std::uint64_t refusal_pause_secs = 4;
  bool heartbeat = true;
  std::uint64_t heartbeat_secs = 45;
  std::uint64_t held_if_slower_secs = 5;
  std::uint64_t timeout_secs = 20;
  bool session_probe = true;
  bool close_game_on_kick = true;
  bool close_game_on_ban = true;
  bool revoke_on_exit = true;
  bool device_ban_check = true;

  bool operator==(const GateTuning&) const = default;
};

struct UpdateTuning {
  bool auto_update = true;

  bool operator==(const UpdateTuning&) const = default;
};

struct TelemetryTuning {
  bool events = true;
  bool security = true;
  bool crash_reports = true;

  bool operator==(const TelemetryTuning&) const = default;
};

// Java heap bounds and presets in MiB.
struct MemoryTuning {
  std::uint32_t min_mb = 3584;
  std::uint32_t max_mb = 12288;
  std::uint32_t default_mb = 5120;
  std::uint32_t high_system_mb = 16384;
  std::uint32_t high_system_default_mb = 6144;
  std::uint32_t optimal_min_mb = 6144;
  std::uint32_t optimal_max_mb = 8192;

  bool operator==(const MemoryTuning&) const = default;
};

inline constexpr const char* kDefaultNickChars = "A-Za-z0-9_";

struct LaunchTuning {
  bool blocked = false;
  std::string block_until;
  std::vector<std::string> allow_nicks;
  std::uint64_t nick_min = 3;
  std::uint64_t nick_max = 16;
  std::string nick_chars = kDefaultNickChars;
  std::string after_start = "keep";  // "keep" or "minimize"
  bool show_after_exit = true;
  std::string force_verify_id;
  bool emergency_start = false;
  bool start_maximized = false;

  bool operator==(const LaunchTuning&) const = default;
};

// A Java runtime archive below the maker's download base ("java/<name>.zip|.tar.gz").
struct JreFile {
  std::string file;
  std::string sha256;

  bool operator==(const JreFile&) const = default;
};

inline constexpr const char* kDefaultJreDir = "jre-21";
inline constexpr const char* kDefaultJavaVersionLine = "openjdk version \"21.0.11\" 2026-04-21 LTS";
inline constexpr const char* kDefaultJavaRuntimeMarker = "Temurin-21.0.11+10";

struct JavaTuning {
  std::string dir_name = kDefaultJreDir;
  std::string version_line = kDefaultJavaVersionLine;
  std::string runtime_marker = kDefaultJavaRuntimeMarker;
  std::optional<JreFile> windows;
  std::optional<JreFile> linux;
  std::optional<JreFile> macos;

  bool operator==(const JavaTuning&) const = default;
};

struct SyncTuning {
  std::uint64_t parallel = 8;
  std::uint32_t retries = 3;

  bool operator==(const SyncTuning&) const = default;
};

// All eight sections, in the order they are read and compared.
struct Tuning {
  AnticheatTuning anticheat;
  GateTuning gate;
  UpdateTuning update;
  TelemetryTuning telemetry;
  MemoryTuning memory;
  LaunchTuning launch;
  JavaTuning java;
  SyncTuning sync;

  bool operator==(const Tuning&) const = default;
};

AnticheatTuning default_anticheat_tuning();
JavaTuning default_java_tuning();

// The archive entry this build installs from: the one for the operating system it runs on.
// Every user of the Java section goes through here, so the choice lives in one place.
const std::optional<JreFile>& target_jre_file(const JavaTuning& java);

// Whether an archive entry names a plain archive file under "java/" with a well-formed
// SHA-256; entries that fail are dropped by the clean-up.
bool is_valid_jre_file(const JreFile& jre);

// Clean-up of one section, applied right after it is read.
void clean_anticheat_tuning(AnticheatTuning& anticheat);
void clean_memory_bounds(MemoryTuning& memory);       // min_mb, max_mb
void clean_launch_tuning(LaunchTuning& launch);       // all but nick_max
void clean_java_tuning(JavaTuning& java);
void clean_sync_tuning(SyncTuning& sync);
// Clean-up that runs after every section has been read.
void clean_gate_tuning(GateTuning& gate);
void clean_memory_presets(MemoryTuning& memory);      // against the cleaned bounds
void clean_nick_max(LaunchTuning& launch);            // against the cleaned nick_min

}  // namespace tarvelin
