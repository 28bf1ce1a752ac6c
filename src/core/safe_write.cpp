#include "core/safe_write.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/files.hpp"

namespace tarvelin::files {
namespace {

// One mutex per target path, so writers of the same file never share its temporary file.
std::shared_ptr<std::mutex> lock_for(const std::filesystem::path& target) {
  static std::mutex table_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> table;
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(target, ec);
  if (ec) key = target;
  std::string name = key.lexically_normal().string();
  std::lock_guard guard(table_mutex);
  auto& slot = table[name];
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    slot = lock;
  }
  // Drop entries nobody holds any more, so the table stays small.
  for (auto it = table.begin(); it != table.end();) {
    it = it->second.expired() ? table.erase(it) : std::next(it);
  }
  return lock;
}

std::unexpected<std::string> os_fail(const platform::OsError& e) { return fail(e.text()); }

// Writes, optionally flushes and closes; the close's failure counts as the write's.
Status write_and_close(platform::File file, std::string_view content, bool sync) {
  if (auto w = file.write_all(content); !w) return os_fail(w.error());
  if (sync) {
    if (auto f = file.flush(); !f) return os_fail(f.error());
  }
  if (auto c = file.close(); !c) return os_fail(c.error());
  return {};
}

// Whether `target` already is a regular file of exactly `content`, granting no permission
// beyond `mode`. A link, a device or anything else at the name is never trusted, and any
// read problem counts as "different".
bool holds_exactly(const std::filesystem::path& target, std::string_view content, unsigned mode) {
  // The name is looked at first, so nothing but a regular file is ever opened; the open
  // file is checked again in case the entry was swapped in between.
  auto entry = platform::entry_info(target);
  if (!entry || entry->kind != platform::EntryKind::file || entry->size != content.size()) return false;
  platform::OpenOptions options;
  options.no_follow = true;
  options.no_wait = true;
  auto file = platform::open_file(target, options);
  if (!file) return false;
  auto info = file->info();
  if (!info || info->kind != platform::EntryKind::file || info->size != content.size() || (info->mode & ~mode) != 0)
    return false;
  char buffer[64 * 1024];
  std::size_t at = 0;
  while (at < content.size()) {
    auto got = file->read_some(buffer, std::min(sizeof buffer, content.size() - at));
    if (!got || *got == 0 || content.compare(at, *got, std::string_view(buffer, *got)) != 0) return false;
    at += *got;
  }
  // A file that grew since the size was read is not the content either.
  auto rest = file->read_some(buffer, 1);
  return rest && *rest == 0;
}

Status create_parent(const std::filesystem::path& target) {
  auto parent = target.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

}  // namespace

std::string os_error_text(int error_number) { return platform::os_error_text(error_number); }

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp.replace_extension("json.tmp");
  return temp;
}

Status write_file_safely(const std::filesystem::path& target, std::string_view content,
                         const SafeWriteOptions& options) {
  if (options.create_parent) {
    if (auto s = create_parent(target); !s) return s;
  }
  const std::filesystem::path temp = temp_path_for(target);
  auto lock = lock_for(target);
  std::lock_guard guard(*lock);
  // Rewriting and flushing the same bytes would change nothing on the disk but the time.
  if (holds_exactly(target, content, options.mode)) return {};

  auto file = platform::create_fresh_file(temp, options.mode);
  if (!file) return os_fail(file.error());
  if (auto s = write_and_close(std::move(*file), content, options.flush); !s) {
    (void)platform::remove_file(temp);
    return s;
  }
  if (options.remove_target_first) {
    if (auto removed = platform::remove_file(target); !removed) {
      (void)platform::remove_file(temp);
      return os_fail(removed.error());
    }
  }
  if (auto renamed = platform::rename_entry(temp, target); !renamed) {
    (void)platform::remove_file(temp);
    return os_fail(renamed.error());
  }
  if (options.flush) (void)platform::flush_folder(target.parent_path());
  return {};
}

Status write_file_direct(const std::filesystem::path& target, std::string_view content, unsigned mode) {
  platform::OpenOptions options;
  options.access = platform::OpenOptions::Access::write;
  options.create = true;
  options.truncate = true;
  options.mode = mode;
  auto file = platform::open_file(target, options);
  if (!file) return os_fail(file.error());
  return write_and_close(std::move(*file), content, false);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto file = platform::open_file(path);
  if (!file) return os_fail(file.error());
  auto content = file->read_rest();
  if (!content) return os_fail(content.error());
  return std::move(*content);
}

}  // namespace tarvelin::files
