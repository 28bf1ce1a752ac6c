#pragma once
// The in-game anticheat: one task for the life of the launcher that wakes every
// `interval_secs` and, while a game runs (`GAME_PID` not 0), looks for forbidden programs and
// checks the watched folders. A foreign file is counted over `strikes` cycles and then removed
// (from "mods") or quarantined (packs), with a violation; a file the build index describes is
// compared with it by size and SHA-256 whenever its size changes, and a replaced lock mod is a
// violation once the grace period after the game's start is over.
//
// Each watched folder is opened from the game folder without following a link, and entries are
// removed relative to it: a watched folder that is a link is never looked into (a WARN line
// names it once per game). Where the file system keeps letter case, only the spelling the build
// index names is the indexed file; "mods/M0.jar" beside an indexed "mods/m0.jar" is foreign.
//
// It keeps the player name and game folder it was started with. Its counts, reported
// processes and checked sizes are its own; a new game process id starts them afresh. Waits go
// through the process clock, so tests drive the cycles. Digests come from the in-memory
// memo of this process (the lock mod is always read afresh); the cycle computes the ones it
// needs in parallel before it acts on the entries in listing order.
//
// Log target `Tarvelin::minecraft::anticheat`.
#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.hpp"
#include "launcher/tuning_sections.hpp"

namespace tarvelin::minecraft {

class AnticheatMonitor {
 public:
  AnticheatMonitor(std::string player, std::filesystem::path game_dir);

  // One cycle after its pause, with the settings read before that pause.
  asio::awaitable<void> cycle(const AnticheatTuning& tuning);

 private:
  struct FolderFinding;
  std::optional<FolderFinding> check_folder(const AnticheatTuning& tuning, const std::string& folder, bool grace_over);
  bool size_verified(const std::string& key, std::uint64_t size) const;
  // Compares an allowed file of a size not yet verified with the build index.
  void content_check(const std::string& key, const std::string& rel, const std::filesystem::path& path,
                     std::uint64_t size, bool grace_over, std::optional<FolderFinding>& finding);

  std::string player_;
  std::filesystem::path game_dir_;
  std::uint32_t last_pid_ = 0;
  Clock::Monotonic grace_start_;
  std::unordered_map<std::string, std::uint32_t> strike_counts_;
  std::unordered_set<std::string> reported_;
  std::unordered_map<std::string, std::uint64_t> verified_sizes_;
  std::unordered_set<std::string> linked_warned_;  // watched folders found to be links, once per game
};

// Runs the monitor: read the settings, sleep `interval_secs`, one cycle, and again. Ends only
// when `keep_running` is given and found false after a pause (tests); the launcher gives none.
asio::awaitable<void> run_anticheat_monitor(std::string player, std::filesystem::path game_dir,
                                            std::shared_ptr<std::atomic<bool>> keep_running = nullptr);

// Starts `run_anticheat_monitor` as a background task.
void start_anticheat_monitor(std::string player, std::filesystem::path game_dir);

// How many monitors this process has started (the setup hook starts one).
std::size_t anticheat_monitors_started();

}  // namespace tarvelin::minecraft
