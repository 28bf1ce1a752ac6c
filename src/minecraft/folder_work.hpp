#pragma once
// Work that rewrites the whole game folder must never overlap: a launch (it syncs the folder
// and then runs the game from it), a move of the folder to another place, and a forced
// verification or a game data reset (they rewrite and delete its files). Each kind holds its
// own process-wide flag while it runs; before it starts it takes its flag and then looks at the
// others', so of two works starting at once at least one sees the other and steps back.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace tarvelin::minecraft {

// Set for the whole duration of one move of the game folder.
inline std::atomic<bool> RELOCATION_BUSY{false};
// Set while a forced verification or a game data reset runs.
inline std::atomic<bool> FILE_CHECK_BUSY{false};

inline constexpr std::string_view kFileCheckBusyText = "Проверка или сброс файлов игры уже выполняется, дождитесь окончания.";
inline constexpr std::string_view kMoveWhileLaunchText = "Закройте игру и дождитесь окончания запуска, затем повторите перенос.";
inline constexpr std::string_view kMoveWhileCheckText = "Дождитесь окончания проверки или сброса файлов игры, затем повторите перенос.";

// Holds one of the flags above, already set by its owner, and clears it when released or
// destroyed.
class FlagHold {
 public:
  explicit FlagHold(std::atomic<bool>& flag) : flag_(&flag) {}
  FlagHold(FlagHold&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  FlagHold& operator=(FlagHold&&) = delete;
  ~FlagHold() { release(); }
  void release() {
    if (flag_) flag_->store(false);
    flag_ = nullptr;
  }

 private:
  std::atomic<bool>* flag_;
};

// FILE_CHECK_BUSY held for one verification or reset.
using FileCheckClaim = FlagHold;

// Takes FILE_CHECK_BUSY. Refusals: kFileCheckBusyText while another verification or reset
// runs, the text of "error.relocating" while the folder is being moved, `launch_running_text`
// while a launch runs.
Result<FileCheckClaim> claim_file_check(std::string_view launch_running_text);

// For a move that has just taken RELOCATION_BUSY: the refusal text when a launch runs or the
// game is running (kMoveWhileLaunchText) or a verification or reset runs (kMoveWhileCheckText);
// nothing when the move may go on.
std::optional<std::string> relocation_conflict();

}  // namespace tarvelin::minecraft
