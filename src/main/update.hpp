#pragma once
// Installing a launcher update: picks the release's executable and its signature, accepts
// only the release download hosts, downloads both, checks the release signature against the
// built-in release keyring, writes the new executable beside the running one as it arrives
// (its body capped at the size the release declares, the signature's at 64 KiB), flushes it to
// the disk, swaps the two with a roll-back, starts the new one with "--updated-from=<pid>" and ends the launcher with
// exit code 0 (the quit path does not run).
//
// Blocking calls meant for runtime tasks. One install runs at a time: a second caller is
// refused while one is under way, so two runs never swap the same files. Every failure is an
// error text; a failure before the swap removes the new file again.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"
#include "platform/files.hpp"
#include "platform/target_os.hpp"
#include "utils/fetchmanifest.hpp"

namespace tarvelin {

inline constexpr std::string_view kUpdateNewFile = "Tarvelin.update.new";
inline constexpr std::string_view kUpdateOldFile = "Tarvelin.update.old";
inline constexpr std::string_view kUpdatedFromArg = "--updated-from=";

// How the update ends the application once the new executable runs. The shell installs its
// own; the default flushes the log and ends the process with the code at once.
std::function<void(int exit_code)>& update_exit_hook();

// How the swap renames files; tests replace it to make a step fail. Answers the error of the
// rename, none on success.
using RenameFile = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
RenameFile& update_rename_hook();

// How the new executable is flushed to the disk before the swap; tests replace it to see the
// order of the steps. Answers the flush's error text.
using FlushFile = std::function<Status(const platform::File& file)>;
FlushFile& update_flush_hook();

// HTTPS on GitHub's site host, the maker's download host or GitHub's two release-asset
// hosts (exact host names; port, user information, path and query not examined).
bool is_allowed_update_url(std::string_view address);

// The first asset whose name ends exactly with the launcher asset suffix of `system` (".exe"
// on Windows, "-linux-x86_64" on Linux; the suffix alone counts). None when the release has
// no launcher for that system: a program of another system is never installed.
const utils::GithubAsset* choose_executable_asset(const utils::GithubRelease& release,
                                                  const platform::TargetPlatform& system = platform::target_platform());
// The first asset named like the executable followed by ".sig", ASCII case ignored.
const utils::GithubAsset* choose_signature_asset(const utils::GithubRelease& release,
                                                 const utils::GithubAsset& executable);

// The whole install; on success the exit hook has been asked to end the process.
Status install_launcher_update(const utils::GithubRelease& release);

// The page's update button: the release information, a refusal when it is not newer than
// this launcher, else the install.
Status do_launcher_update();

// Registers the update and support commands' bodies.
void register_update_commands();

}  // namespace tarvelin
