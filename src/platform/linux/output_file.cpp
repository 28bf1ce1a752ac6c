/*
 * Opens output files that must be plain files, and finds a temporary folder that only this user
 * can enter. Both check what is really there after opening or creating it, and fail if it is
 * something else.
 */
#include "platform/output_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/safe_write.hpp"

namespace tarvelin::platform {
namespace fs = std::filesystem;

Result<OutputFile> create_output_file(const fs::path& path) {
  // Without waiting only for the open itself: a pipe planted at the path must not hold it up.
  OpenOptions options = OpenOptions::overwrite(0600);
  options.no_wait = true;
  auto file = open_file(path, options);
  if (!file) return fail(file.error().text());
  auto info = file->info();
  if (!info) return fail(info.error().text());
  if (info->kind != EntryKind::file) return fail("not a plain file");
  if (auto waiting = file->wait_on_io(); !waiting) return fail(waiting.error().text());
  return std::move(*file);
}

namespace {

bool private_folder(const fs::path& folder) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a folder is refused too.
  if (::lstat(folder.c_str(), &st) != 0) return false;
  // The mask 077 covers all group and other bits: 0700 passes, 0750 does not.
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

Result<fs::path> private_temp_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    if (private_folder(runtime)) return fs::path(runtime);
  }
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp && tmp[0] == '/' ? fs::path(tmp) : fs::path("/tmp");
  fs::path folder = base / ("tarvelin-" + std::to_string(::getuid()));
  (void)::mkdir(folder.c_str(), 0700);
  // The folder may be left from an earlier run, so this check decides, not the result of mkdir.
  if (!private_folder(folder)) return fail(folder.string() + ": not a private folder of this user");
  return folder;
}

}  // namespace tarvelin::platform
