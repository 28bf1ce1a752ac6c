/*
 * Arbitrates between a file check and a folder move through process-wide flags.
 */
#include "minecraft/folder_work.hpp"

#include "launcher/uitext.hpp"
#include "minecraft/game_process.hpp"

namespace tarvelin::minecraft {

Result<FileCheckClaim> claim_file_check(std::string_view launch_running_text) {
  if (FILE_CHECK_BUSY.exchange(true)) return fail(std::string(kFileCheckBusyText));
  // Built only after the exchange has won the flag: its destructor clears the flag on both
  // refusals below, and a claim built earlier would clear another holder's.
  FileCheckClaim claim(FILE_CHECK_BUSY);
  if (RELOCATION_BUSY.load()) return fail(ui_text("error.relocating"));
  if (LAUNCH_IN_PROGRESS.load()) return fail(std::string(launch_running_text));
  return claim;
}

std::optional<std::string> relocation_conflict() {
  if (LAUNCH_IN_PROGRESS.load() || game_still_running()) return std::string(kMoveWhileLaunchText);
  if (FILE_CHECK_BUSY.load()) return std::string(kMoveWhileCheckText);
  return std::nullopt;
}

}  // namespace tarvelin::minecraft
