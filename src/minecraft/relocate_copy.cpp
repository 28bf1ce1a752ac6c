// The copy-and-verify job of a game-folder move.
//
// The scan reads every entry's own metadata (lstat), so a link is never followed: a link to a
// folder outside the game folder would otherwise pull that folder's data into the copy, and
// a link loop would never end. Links are recreated with the same target text, as a copy
// tool does; their verification reads the copied link back. In the new folder, folders are
// made and files written relative to it, one component at a time without following links: a
// link it already held where the copy needs a folder fails the move before anything is
// copied, so nothing is written elsewhere through it. Named pipes, sockets and device
// nodes are skipped with a warning: opening a pipe would wait for a writer forever, and none
// of them holds data a copy could carry.
//
// Every file is read twice in all: once while copying (hashed on the way), once when its
// copy is read back for the verification. Both passes work on several files at once on the
// blocking pool, each worker with a 1 MiB buffer; errors and progress are those of a
// one-by-one pass.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "core/digest.hpp"
#include "core/log.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/uitext.hpp"
#include "minecraft/parallel.hpp"
#include "minecraft/relocate.hpp"
#include "platform/disk_space.hpp"
#include "platform/files.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLinkedFolderText = "символическая ссылка на папку, через неё ничего не копируется";

enum class EntryKind { file, link };

struct Entry {
  fs::path path;
  EntryKind kind;
  std::uint64_t size;  // 0 for a link
};

struct Scan {
  std::vector<Entry> entries;
  std::uint64_t total_bytes = 0;
};

// One folder's names in byte order, so the copy order never depends on the file system.
Result<std::vector<platform::ListedEntry>> list_names(const fs::path& folder) {
  auto open = platform::open_folder(folder);
  if (!open) return fail(cat("Чтение ", text::path_text(folder), ": ", open.error().text()));
  auto names = platform::list_folder(*open);
  if (!names) return fail(cat("Чтение ", text::path_text(folder), ": ", names.error().text()));
  return std::move(*names);
}

// Depth first with an explicit stack, the last folder pushed listed first.
Result<Scan> scan_tree(const fs::path& source) {
  Scan scan;
  std::vector<fs::path> stack{source};
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    auto names = list_names(folder);
    if (!names) return fail(names.error());
    for (const auto& listed : *names) {
      fs::path path = folder / listed.name;
      auto meta = platform::entry_info(path);
      if (!meta || meta->kind == platform::EntryKind::missing) continue;  // gone since the listing
      if (meta->kind == platform::EntryKind::folder) {
        stack.push_back(std::move(path));
      } else if (meta->kind == platform::EntryKind::file) {
        scan.total_bytes += meta->size;
        scan.entries.push_back({std::move(path), EntryKind::file, meta->size});
      } else if (meta->kind == platform::EntryKind::link) {
        scan.entries.push_back({std::move(path), EntryKind::link, 0});
      } else {
        log::warn(kRelocateTarget, cat("Пропущен особый файл (не файл и не папка): ", text::path_text(path)));
      }
    }
  }
  return scan;
}

// The nearest folder of `path` (or `path` itself) that exists, made absolute.
fs::path nearest_existing(const fs::path& path) {
  std::error_code ec;
  fs::path at = fs::absolute(path, ec);
  if (ec) at = path;
  at = at.lexically_normal();
  while (true) {
    if (auto meta = platform::target_info(at); meta && meta->kind != platform::EntryKind::missing) return at;
    if (!at.has_relative_path()) return at;
    fs::path parent = at.parent_path();
    if (parent == at) return at;
    at = std::move(parent);
  }
}

std::uint64_t mib_up(std::uint64_t bytes) { return bytes / (1024 * 1024) + (bytes % (1024 * 1024) != 0); }

Status check_room(const fs::path& destination, std::uint64_t needed, const RelocateHooks& hooks) {
  fs::path holder = nearest_existing(destination);
  auto free = hooks.free_space ? hooks.free_space(holder) : platform::available_disk_bytes(holder);
  if (!free) {
    // Without the figure the copy still stops at the first failed write, with its own text.
    log::warn(kRelocateTarget, cat("Не удалось узнать свободное место в ", text::path_text(holder), ": ", free.error()));
    return {};
  }
  if (*free >= needed) return {};
  return fail(cat("Недостаточно места в новой папке: нужно ", std::to_string(mib_up(needed)), " МБ, свободно ",
                  std::to_string(*free / (1024 * 1024)), " МБ"));
}

// The path below `source` as a relative path; nothing when it does not lie there.
std::optional<fs::path> relative_to(const fs::path& path, const fs::path& source) {
  auto p = path.begin();
  for (auto s = source.begin(); s != source.end(); ++s) {
    if (s->empty()) continue;  // a trailing separator of the source
    if (p == path.end() || *p != *s) return std::nullopt;
    ++p;
  }
  fs::path rel;
  for (; p != path.end(); ++p) rel /= *p;
  if (rel.empty()) return std::nullopt;
  return rel;
}

Result<std::size_t> read_some(const platform::File& file, std::vector<char>& buffer) {
  auto n = file.read_some(buffer.data(), buffer.size());
  if (!n) return fail(n.error().text());
  return *n;
}

// Makes room for a new entry `name` of the open folder: an existing link or file there is
// removed, so the copy replaces it and nothing is ever written through a link the new folder
// already held. A folder there stays and the creation that follows fails with its text.
void clear_for(const platform::File& folder, const std::string& name) {
  auto meta = platform::entry_info_at(folder, name.c_str());
  if (meta && meta->kind != platform::EntryKind::missing && meta->kind != platform::EntryKind::folder)
    (void)platform::remove_file_at(folder, name);
}

// The folder `rel` below the open destination, reached one component at a time without
// following a link, each component made when `make` and missing. A link the destination already
// held at a folder's place (to a folder elsewhere) is never entered: the copy would write there.
Result<platform::File> folder_below(const platform::File& root, const fs::path& rel, bool make) {
  auto folder = platform::open_folder_at(root, ".");
  if (!folder) return fail(folder.error().text());
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    const std::string name = part.native();
    if (make) {
      if (auto made = platform::make_folder_at(*folder, name); !made && !made.error().is_existing())
        return fail(made.error().text());
    }
    auto next = platform::open_folder_at(*folder, name);
    if (!next) {
      auto info = platform::entry_info_at(*folder, name.c_str());
      if (info && info->kind == platform::EntryKind::link) return fail(std::string(kLinkedFolderText));
      return fail(next.error().text());
    }
    folder = std::move(next);
  }
  return std::move(*folder);
}

platform::FileResult<platform::File> open_source(const fs::path& file) {
  platform::OpenOptions options;
  options.no_follow = true;
  return platform::open_file(file, options);
}

struct CopyRecord {
  fs::path copy;
  fs::path rel;  // below the destination
  EntryKind kind;
  std::string digest;  // lower-case hex SHA-256 of the written bytes; a link's target text
};

// Copies one file, hashing what it writes; answers the digest and adds the source's length
// (read again from its metadata) to `copied_bytes`.
Result<std::string> copy_file(const fs::path& file, const platform::File& root, const fs::path& rel,
                              const fs::path& copy, std::vector<char>& buffer, std::uint64_t& copied_bytes) {
  auto in = open_source(file);
  if (!in) return fail(cat("Открытие ", text::path_text(file), ": ", in.error().text()));
  auto meta = in->info();
  const unsigned mode = meta ? (meta->mode & 0777) | 0200 : 0644;
  in->advise_sequential();
  auto folder = folder_below(root, rel.parent_path(), false);
  if (!folder) return fail(cat("Создание ", text::path_text(copy), ": ", folder.error()));
  const std::string name = rel.filename().native();
  if (auto existing = platform::entry_info_at(*folder, name.c_str()); existing && existing->kind == platform::EntryKind::link)
    (void)platform::remove_file_at(*folder, name);
  auto out = platform::open_file_at(*folder, name, platform::OpenOptions::overwrite(mode));
  if (!out) return fail(cat("Создание ", text::path_text(copy), ": ", out.error().text()));
  digest::Hasher hasher(digest::Algorithm::Sha256);
  for (;;) {
    auto n = read_some(*in, buffer);
    if (!n) return fail(cat("Чтение ", text::path_text(file), ": ", n.error()));
    if (*n == 0) break;
    hasher.update(buffer.data(), *n);
    if (auto written = out->write_all(std::string_view(buffer.data(), *n)); !written) {
      return fail(cat("Запись ", text::path_text(copy), ": ", written.error().text()));
    }
  }
  // A failed close can be the only report of a lost write (network shares).
  if (auto closed = out->close(); !closed) return fail(cat("Запись ", text::path_text(copy), ": ", closed.error().text()));
  auto again = in->info();
  copied_bytes += again ? again->size : 0;
  return hasher.finish_hex();
}

Result<std::string> read_link(const fs::path& link) {
  auto target = platform::read_link(link);
  if (!target) return fail(target.error().text());
  return std::move(*target);
}

Result<std::string> copy_link(const fs::path& link, const platform::File& root, const fs::path& rel,
                              const fs::path& copy) {
  auto target = read_link(link);
  if (!target) return fail(cat("Чтение ", text::path_text(link), ": ", target.error()));
  auto folder = folder_below(root, rel.parent_path(), false);
  if (!folder) return fail(cat("Создание ", text::path_text(copy), ": ", folder.error()));
  const std::string name = rel.filename().native();
  clear_for(*folder, name);
  if (auto made = platform::make_link_at(*target, *folder, name); !made)
    return fail(cat("Создание ", text::path_text(copy), ": ", made.error().text()));
  return std::move(*target);
}

Result<std::string> hash_copy(const fs::path& copy, std::vector<char>& buffer) {
  auto in = open_source(copy);
  if (!in) return fail(cat("Открытие ", text::path_text(copy), ": ", in.error().text()));
  in->advise_sequential();
  digest::Hasher hasher(digest::Algorithm::Sha256);
  for (;;) {
    auto n = read_some(*in, buffer);
    if (!n) return fail(cat("Чтение ", text::path_text(copy), ": ", n.error()));
    if (*n == 0) break;
    hasher.update(buffer.data(), *n);
  }
  return hasher.finish_hex();
}

bool same_digest(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

std::string counted(std::string_view key, std::size_t done, std::size_t total) {
  const std::string d = std::to_string(done), t = std::to_string(total);
  return ui_text_fmt(key, {{"done", d}, {"total", t}});
}

std::uint8_t copy_progress(std::uint64_t copied, std::uint64_t total) {
  unsigned __int128 share = static_cast<unsigned __int128>(69) * copied / std::max<std::uint64_t>(total, 1);
  return static_cast<std::uint8_t>(std::min<unsigned __int128>(70, 1 + share));
}

std::uint8_t verify_progress(std::size_t j, std::size_t count) {
  return static_cast<std::uint8_t>(std::min<std::size_t>(95, 70 + 25 * j / count));
}

// Copy buffers of `kRelocateChunk` bytes, each lent to one worker at a time.
class Buffers {
 public:
  std::unique_ptr<std::vector<char>> take() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return std::make_unique<std::vector<char>>(kRelocateChunk);
    auto buffer = std::move(idle_.back());
    idle_.pop_back();
    return buffer;
  }
  void give_back(std::unique_ptr<std::vector<char>> buffer) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(buffer));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<std::vector<char>>> idle_;
};

// Runs `step(i, buffer)` for every entry on the blocking pool, several files at once, and
// answers the error of the first entry (in entry order) that failed, as a one-by-one run
// would: entries after a failure are left, every entry before it still runs. `done(n)` is
// called, one call at a time, as the n-th entry finishes.
Status for_each_entry(std::size_t count, Buffers& buffers,
                      const std::function<Result<std::string>(std::size_t, std::vector<char>&)>& step,
                      const std::function<void(std::size_t, std::size_t, std::string)>& done) {
  std::atomic<std::size_t> first_failed{count};
  std::vector<std::string> errors(count);
  std::mutex done_mutex;
  std::size_t finished = 0;
  run_parallel(count, [&](std::size_t i) {
    if (i > first_failed.load()) return;
    auto buffer = buffers.take();
    auto result = step(i, *buffer);
    buffers.give_back(std::move(buffer));
    if (!result) {
      errors[i] = std::move(result.error());
      std::size_t seen = first_failed.load();
      while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
      }
      return;
    }
    std::lock_guard lock(done_mutex);
    done(i, ++finished, std::move(*result));
  });
  if (std::size_t failed = first_failed.load(); failed < count) return fail(std::move(errors[failed]));
  return {};
}

Result<std::string> verify_one(const CopyRecord& record, std::vector<char>& buffer) {
  std::string found;
  if (record.kind == EntryKind::file) {
    auto digest = hash_copy(record.copy, buffer);
    if (!digest) return fail(digest.error());
    found = std::move(*digest);
  } else {
    auto meta = platform::entry_info(record.copy);
    if (!meta || meta->kind == platform::EntryKind::missing) {
      const std::string why = meta ? files::os_error_text(ENOENT) : meta.error().text();
      return fail(cat("Открытие ", text::path_text(record.copy), ": ", why));
    }
    // A copy that is no longer a link is as damaged as one with another target.
    if (meta->kind == platform::EntryKind::link) {
      auto target = read_link(record.copy);
      if (!target) return fail(cat("Чтение ", text::path_text(record.copy), ": ", target.error()));
      found = std::move(*target);
    }
  }
  const bool equal = record.kind == EntryKind::file ? same_digest(found, record.digest) : found == record.digest;
  if (!equal) return fail(cat("Верификация не прошла: ", text::path_text(record.copy), " повреждён при копировании"));
  return std::string();
}

// Every copy read back, several at once.
Status verify_copies(const std::vector<CopyRecord>& records, Buffers& buffers) {
  const std::size_t count = records.size();
  return for_each_entry(
      count, buffers, [&](std::size_t j, std::vector<char>& buffer) { return verify_one(records[j], buffer); },
      [&](std::size_t, std::size_t finished, std::string) {
        const std::size_t j = finished - 1;
        if (j % 50 == 0 || j + 1 == count) {
          emit_relocate_progress("verify", verify_progress(j, count), counted("move.verify", j + 1, count));
        }
      });
}

}  // namespace

Status copy_and_verify_job(const fs::path& source, const fs::path& destination, const RelocateHooks& hooks) {
  emit_relocate_progress("scan", 1, ui_text("move.scan"));
  auto scan = scan_tree(source);
  if (!scan) return fail(scan.error());
  if (scan->entries.empty()) return fail(ui_text("move.empty"));
  if (auto room = check_room(destination, scan->total_bytes, hooks); !room) return room;

  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(cat("mkdir ", text::path_text(destination), ": ", files::os_error_text(ec.value())));
  // Everything below the destination is made and written relative to it, never through a link
  // it already held: such a link at a folder's place fails the move before a byte is copied.
  auto root = platform::open_folder(destination);
  if (!root) return fail(cat("mkdir ", text::path_text(destination), ": ", root.error().text()));

  // The copies' paths, and their folders made once each, in entry order first; then the files
  // are copied several at once, each hashed on its way.
  const std::size_t count = scan->entries.size();
  std::vector<CopyRecord> records;
  records.reserve(count);
  fs::path made_parent;  // files of one folder follow each other: create its parents once
  for (const Entry& entry : scan->entries) {
    auto rel = relative_to(entry.path, source);
    if (!rel) return fail("Некорректный путь при копировании");
    fs::path copy = destination / *rel;
    fs::path parent = copy.parent_path();
    if (parent != made_parent) {
      if (auto made = folder_below(*root, rel->parent_path(), true); !made)
        return fail(cat("mkdir ", text::path_text(parent), ": ", made.error()));
      made_parent = parent;
    }
    records.push_back({std::move(copy), std::move(*rel), entry.kind, {}});
  }

  // The bytes of the files finished so far, counted as each one is reported finished.
  Buffers buffers;
  std::vector<std::uint64_t> sizes(count, 0);
  std::uint64_t copied_bytes = 0;
  auto copied = for_each_entry(
      count, buffers,
      [&](std::size_t i, std::vector<char>& buffer) -> Result<std::string> {
        const Entry& entry = scan->entries[i];
        if (entry.kind == EntryKind::link) return copy_link(entry.path, *root, records[i].rel, records[i].copy);
        return copy_file(entry.path, *root, records[i].rel, records[i].copy, buffer, sizes[i]);
      },
      [&](std::size_t i, std::size_t finished, std::string digest) {
        records[i].digest = std::move(digest);
        copied_bytes += sizes[i];
        if ((finished - 1) % 25 == 0 || finished == count) {
          emit_relocate_progress("copy", copy_progress(copied_bytes, scan->total_bytes),
                                 counted("move.copy", finished, count));
        }
      });
  if (!copied) return copied;

  if (hooks.after_copy) hooks.after_copy();
  if (auto verified = verify_copies(records, buffers); !verified) return verified;

  auto flushed = hooks.flush ? hooks.flush(destination) : platform::flush_file_system(destination);
  if (!flushed) return fail(cat("Запись на диск ", text::path_text(destination), ": ", flushed.error()));
  return {};
}

}  // namespace tarvelin::minecraft
