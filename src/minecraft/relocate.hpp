#pragma once
// Moving the game folder to another place chosen by the player: copy every file, verify every
// copy by its SHA-256, switch the settings to the new folder, then remove the old folder.
// Progress goes to the page as "relocate-status" events; RELOCATION_BUSY (folder_work.hpp)
// is held for the whole move, so a launch, a verification or a reset cannot overlap it.
//
// Until the settings switch, a failure leaves the settings and the old folder as they were;
// whatever was already copied into the new folder stays there. The walk never follows a
// link: a link inside the game folder is copied as a link (same target text), so a link to a
// folder outside is not copied as data and a link loop ends the walk like any other entry.
//
// The copy and removal jobs block on the disk: the move runs them on the runtime's pool for
// blocking work and waits for each. Log lines go to "Tarvelin::minecraft::relocate".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace tarvelin::minecraft {

inline constexpr std::string_view kRelocateTarget = "Tarvelin::minecraft::relocate";
inline constexpr std::string_view kRelocateStatusEvent = "relocate-status";

// Size of every read while copying and verifying.
inline constexpr std::size_t kRelocateChunk = 1024 * 1024;

// The payload of "relocate-status", written with its members in this order.
struct RelocateStatus {
  std::string phase;  // "scan", "copy", "verify", "switch", "cleanup", "done" or "error"
  std::uint8_t progress = 0;
  std::string detail;
  bool done = false;                 // true only for the last event of a move
  std::optional<std::string> error;  // null except in the "error" event
};

}  // namespace tarvelin::minecraft

namespace tarvelin::json {
template <>
struct Record<minecraft::RelocateStatus> {
  using S = minecraft::RelocateStatus;
  static constexpr std::string_view name = "RelocateStatus";
  static constexpr auto fields = std::tuple{json::field("phase", &S::phase), json::field("progress", &S::progress),
                                            json::field("detail", &S::detail), json::field("done", &S::done),
                                            json::field("error", &S::error)};
};
}  // namespace tarvelin::json

namespace tarvelin::minecraft {

std::string to_json_text(const RelocateStatus& status);

// Send "relocate-status"; a failure to send is ignored.
void emit_relocate_status(const RelocateStatus& status);
void emit_relocate_progress(std::string_view phase, std::uint8_t progress, std::string_view detail);
void emit_relocate_done(std::string_view new_dir);

// What tests may put in place of the real thing. Empty members mean the real behaviour.
struct RelocateHooks {
  // Runs between the copy and the verification phases.
  std::function<void()> after_copy;
  // Bytes free on the file system holding the given existing folder.
  std::function<Result<std::uint64_t>(const std::filesystem::path&)> free_space;
  // Writes the new folder's file system out to the disk.
  std::function<Status(const std::filesystem::path&)> flush;
};

// Copies every file and link below `source` into `destination` (created with its parents;
// files already there with the same relative path are replaced, others stay), hashing each
// file while copying, then re-reads every copy and compares. Refuses before copying when the
// file system of `destination` has less room than the files need. Last, the copies are
// written out to the disk ("Запись на диск {}: {}" when that fails): the old folder is removed
// after this job, and copies still only in memory would be lost with it in a power cut.
// Blocking.
Status copy_and_verify_job(const std::filesystem::path& source, const std::filesystem::path& destination,
                           const RelocateHooks& hooks = {});

// Removes the old folder: the whole tree, or with `root_only` just its game-owned top-level
// entries. Links are removed as links, never followed. Answers the removal's error text.
Status remove_old_dir_job(const std::filesystem::path& old_dir, bool root_only);

// The whole move (the body of the command `relocate_game_dir`). Answers success, or the
// failure text that the "error" event carried (or "Перенос уже выполняется", without any
// event, while another move runs). Blocks until the move ends; never call it from a task
// thread of the runtime.
Status relocate_game_dir(std::string_view new_dir, const RelocateHooks& hooks = {});

// Whether the folder is a root that also holds other people's files: no parent (empty, or
// only a root such as "/"), or a single bare name with no root.
bool is_drive_root(const std::filesystem::path& path);

}  // namespace tarvelin::minecraft
