#include "minecraft/pack_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/archive_reader.hpp"
#include "core/digest.hpp"
#include "core/fresh_file.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "minecraft/game_path.hpp"
#include "minecraft/parallel.hpp"
#include "platform/files.hpp"

namespace tarvelin::minecraft {

namespace {

constexpr std::string_view kTarget = "Tarvelin::minecraft::sync";

using files::ArchivePtr;
using files::Utf8Names;

std::string archive_error(archive* a) { return files::archive_error_text(a, "неизвестная ошибка"); }

// A ZIP holding no entry is only its end record, which libarchive does not recognise.
bool is_empty_zip(const platform::File& file) {
  char head[22];
  auto n = file.read_at(head, sizeof head, 0);
  if (!n || *n != sizeof head || std::memcmp(head, "PK\x05\x06", 4) != 0) return false;
  for (int i = 4; i < 20; ++i)
    if (head[i] != 0) return false;  // disks, entry counts, directory size and offset
  return true;
}

bool names_folder(std::string_view name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

// One reader of the archive, over positional reads of the shared descriptor, so that every
// thread of an unpack walks the archive with a reader of its own. Each thread skips the
// entries others take, and skipping costs a seek and a read of the next local header: the
// first read after a seek is small, and reads grow while the reader keeps going forward.
class PositionalSource {
 public:
  PositionalSource(const platform::File& file, std::uint64_t size) : file_(file), size_(size) {}

  static la_ssize_t read(archive* a, void* self, const void** block) {
    auto& s = *static_cast<PositionalSource*>(self);
    auto n = s.file_.read_at(s.buffer_.get(), s.next_read_, s.position_);
    if (!n) {
      archive_set_error(a, n.error().code, "%s", n.error().message().c_str());
      return ARCHIVE_FATAL;
    }
    s.position_ += *n;
    s.next_read_ = std::min(s.next_read_ * 4, kLargestRead);
    *block = s.buffer_.get();
    return static_cast<la_ssize_t>(*n);
  }

  static la_int64_t seek(archive*, void* self, la_int64_t offset, int whence) {
    auto& s = *static_cast<PositionalSource*>(self);
    la_int64_t base = whence == SEEK_CUR ? static_cast<la_int64_t>(s.position_)
                      : whence == SEEK_END ? static_cast<la_int64_t>(s.size_)
                                           : 0;
    la_int64_t target = base + offset;
    if (target < 0) return ARCHIVE_FATAL;
    s.position_ = static_cast<std::uint64_t>(target);
    s.next_read_ = kFirstRead;
    return target;
  }

  static la_int64_t skip(archive*, void* self, la_int64_t request) {
    auto& s = *static_cast<PositionalSource*>(self);
    if (request <= 0) return 0;
    const std::uint64_t left = s.size_ > s.position_ ? s.size_ - s.position_ : 0;
    const auto skipped = std::min<std::uint64_t>(static_cast<std::uint64_t>(request), left);
    s.position_ += skipped;
    s.next_read_ = kFirstRead;
    return static_cast<la_int64_t>(skipped);
  }

 private:
  static constexpr std::size_t kFirstRead = 4 * 1024;
  static constexpr std::size_t kLargestRead = 256 * 1024;

  const platform::File& file_;
  const std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::size_t next_read_ = kFirstRead;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kLargestRead);
};

struct Reader {
  std::unique_ptr<PositionalSource> source;
  ArchivePtr archive;
  std::size_t headers_read = 0;  // the current entry is number headers_read - 1
};

// A ZIP reader of the archive; the error is libarchive's text.
Result<Reader> open_reader(const platform::File& file, std::uint64_t size) {
  Reader reader{std::make_unique<PositionalSource>(file, size), ArchivePtr(archive_read_new())};
  archive* a = reader.archive.get();
  if (a == nullptr) return fail("нет памяти");
  archive_read_support_format_zip_seekable(a);
  archive_read_set_callback_data(a, reader.source.get());
  archive_read_set_read_callback(a, &PositionalSource::read);
  archive_read_set_seek_callback(a, &PositionalSource::seek);
  archive_read_set_skip_callback(a, &PositionalSource::skip);
  if (archive_read_open1(a) != ARCHIVE_OK) return fail(archive_error(a));
  return reader;
}

// Reads headers up to entry `index`; a warning only says that a name does not fit the
// process locale (names are taken in UTF-8), damage shows up as a failure.
Result<archive_entry*> header_of(Reader& reader, std::size_t index) {
  archive_entry* entry = nullptr;
  while (reader.headers_read <= index) {
    int r = archive_read_next_header(reader.archive.get(), &entry);
    ++reader.headers_read;
    if (r == ARCHIVE_EOF) return fail("нет записи");
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(archive_error(reader.archive.get()));
  }
  return entry;
}

// One entry of the archive as the unpack will treat it, decided before anything is written.
struct Planned {
  enum class Kind { skipped, folder, file, broken };
  Kind kind = Kind::skipped;
  std::size_t index = 0;         // in the archive
  std::string warning;           // logged when its turn comes (skipped)
  std::string error;             // the unpack ends with it when its turn comes (broken)
  std::filesystem::path out;     // folder and file
  std::string clean;             // file: its "/" path below the destination
  std::filesystem::path staging; // file: the existing folder its temporary is written in
  std::size_t slot = 0;          // file: its number among the files
};

// A file entry unpacked to its temporary name, waiting for its turn.
struct Staged {
  std::filesystem::path temp;  // set when the entry unpacked well
  std::string error;           // the entry's own failure otherwise
  std::atomic<bool> ready{false};
};

// Lists the entries in archive order, up to and including the first whose header is damaged.
Result<std::vector<Planned>> plan_entries(const platform::File& source, std::uint64_t size,
                                          const std::filesystem::path& archive_path,
                                          const std::filesystem::path& destination) {
  auto reader = open_reader(source, size);
  if (!reader) return fail(cat("Чтение zip ", archive_path.string(), ": ", reader.error()));
  // Nothing is written while the paths are checked, and the unpack never makes links, so
  // what the checker learns of the folders stays true for the whole unpack.
  GamePathChecker paths(destination);
  std::vector<Planned> plan;
  std::size_t files = 0;
  for (std::size_t index = 0;; ++index) {
    Planned item;
    item.index = index;
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader->archive.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      item.kind = Planned::Kind::broken;
      item.error = cat("Запись #", index, ": ", archive_error(reader->archive.get()));
      plan.push_back(std::move(item));
      break;
    }

    const char* raw = archive_entry_pathname_utf8(entry);
    if (raw == nullptr) raw = archive_entry_pathname(entry);
    std::string name = raw != nullptr ? raw : "";
    auto type = archive_entry_filetype(entry);
    bool folder = names_folder(name) || type == AE_IFDIR;
    // Links and special files from an archive could point writes elsewhere: never made.
    bool plain = folder || type == AE_IFREG;
    bool linked = archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr;
    auto clean = raw != nullptr ? clean_game_key(name) : Result<std::string>(fail("нет имени"));
    if (!clean || !plain || linked) {
      item.warning = cat("[Sync] Небезопасная запись в архиве ", archive_path.string(), " пропущена: ", name);
      plan.push_back(std::move(item));
      continue;
    }
    // Also refuses a path that would leave through a link already on disk.
    auto resolved = paths.resolve(*clean);
    if (!resolved) {
      item.warning = cat("[Sync] Запись выходит за пределы каталога назначения, пропущена: ", name);
      plan.push_back(std::move(item));
      continue;
    }
    item.out = std::move(*resolved);
    if (folder) {
      item.kind = Planned::Kind::folder;
    } else {
      item.kind = Planned::Kind::file;
      item.clean = std::move(*clean);
      item.slot = files++;
    }
    plan.push_back(std::move(item));
  }
  return plan;
}

Status make_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(cat("mkdir ", folder.string(), ": ", ec.message()));
  return {};
}

// Unpacks the planned entries: every file entry is unpacked in parallel to a temporary name
// in a folder that already exists (its own folder, else the nearest existing one above it,
// within the destination), and the entries then take effect strictly in archive order, one
// after the other: folders are made, temporaries renamed onto their names (a later duplicate
// wins), warnings logged. The first failure in that order ends the unpack with its text and
// every temporary not yet renamed is removed, so the tree holds exactly the entries before
// the failure, as an unpack one entry at a time would leave it; the failing entry itself
// leaves whatever was at its name before (never a partly written file).
class ParallelUnpack {
 public:
  ParallelUnpack(const platform::File& source, std::uint64_t size, std::vector<Planned> plan,
                 const std::filesystem::path& destination, std::vector<std::string>* written)
      : source_(source), size_(size), plan_(std::move(plan)), destination_(destination), written_(written) {
    for (std::size_t i = 0; i < plan_.size(); ++i)
      if (plan_[i].kind == Planned::Kind::file) files_.push_back(i);
    staged_ = std::make_unique<Staged[]>(files_.size());
    prefix_ = temporary_prefix();
  }

  Status run() {
    // Entries up to the first that writes take effect before any work starts, so the first
    // folder (and with it the destination) exists to hold temporaries.
    {
      std::lock_guard lock(commit_mutex_);
      advance(/*until_first_folder=*/true);
      if (finished_) return std::move(result_);
    }
    choose_staging();
    const std::size_t threads = std::min(parallel_helpers() + 1, std::max<std::size_t>(files_.size(), 1));
    run_parallel(threads, [this](std::size_t) { work(); }, threads - 1);
    {
      std::lock_guard lock(commit_mutex_);
      advance(false);
    }
    for (std::size_t f = 0; f < files_.size(); ++f)
      if (!staged_[f].temp.empty()) (void)platform::remove_file(staged_[f].temp);
    return std::move(result_);
  }

 private:
  // The existing folder nearest to each file's own folder, within the destination.
  void choose_staging() {
    std::unordered_map<std::string, std::filesystem::path> chosen;
    for (std::size_t i : files_) {
      Planned& item = plan_[i];
      const std::filesystem::path parent = item.out.parent_path();
      auto [it, fresh] = chosen.try_emplace(parent.native());
      if (fresh) {
        std::filesystem::path at = parent;
        while (at != destination_ && at.native().size() > destination_.native().size()) {
          // A link that stays inside is followed, as the entry's own write will be, so the
          // temporary sits on the same file system as the name it is renamed to.
          auto info = platform::target_info(at);
          if (info && info->kind == platform::EntryKind::folder) break;
          at = at.parent_path();
        }
        it->second = at;
      }
      item.staging = it->second;
    }
  }

  // ".unpack-<random>-": no entry's name begins with it, so a temporary can neither be
  // replaced by an entry nor replace one.
  std::string temporary_prefix() const {
    for (std::uint64_t attempt = 0;; ++attempt) {
      std::uint8_t random[8] = {};
      (void)platform::random_bytes(random, sizeof random);
      random[0] ^= static_cast<std::uint8_t>(attempt);
      std::string prefix = cat(".unpack-", digest::to_hex(random), "-");
      bool taken = std::any_of(plan_.begin(), plan_.end(), [&](const Planned& item) {
        return !item.out.empty() && item.out.filename().native().starts_with(prefix);
      });
      if (!taken) return prefix;
    }
  }

  std::filesystem::path temporary_path(const Planned& item) const {
    return item.staging / cat(prefix_, item.slot, ".tmp");
  }

  void work() {
    Utf8Names names;
    std::optional<Reader> reader;
    for (;;) {
      if (finished_.load(std::memory_order_acquire)) return;
      const std::size_t f = next_file_.fetch_add(1);
      if (f >= files_.size()) return;
      const Planned& item = plan_[files_[f]];
      Staged& staged = staged_[f];
      if (!reader) {
        auto opened = open_reader(source_, size_);
        if (opened) {
          reader.emplace(std::move(*opened));
        } else {
          staged.error = cat("Запись #", item.index, ": ", opened.error());
        }
      }
      if (reader) stage(*reader, item, staged);
      staged.ready.store(true, std::memory_order_release);
      // Pairs with the fence in `try_commit`: either this thread finds the lock free or the
      // holder sees this entry ready after letting go.
      std::atomic_thread_fence(std::memory_order_seq_cst);
      try_commit();
    }
  }

  void stage(Reader& reader, const Planned& item, Staged& staged) {
    auto entry = header_of(reader, item.index);
    if (!entry) {
      staged.error = cat("Запись #", item.index, ": ", entry.error());
      return;
    }
    files::FreshFile out(temporary_path(item));
    if (auto made = out.create(); !made) {
      staged.error = cat("Создание ", item.out.string(), ": ", made.error().text());
      return;
    }
    // libarchive checks the CRC when the last block has been read and reports a mismatch as
    // a warning; any result short of OK is an error here.
    archive* a = reader.archive.get();
    for (;;) {
      if (finished_.load(std::memory_order_relaxed)) return;  // the unpack has already ended
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(a, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK) {
        if (r == ARCHIVE_RETRY) continue;
        staged.error = cat("Копирование ", item.out.string(), ": ", archive_error(a));
        return;
      }
      if (auto put = out.write(std::string_view(static_cast<const char*>(block), size)); !put) {
        staged.error = cat("Копирование ", item.out.string(), ": ", put.error().text());
        return;
      }
    }
    if (auto closed = out.finish(); !closed) {
      staged.error = cat("Копирование ", item.out.string(), ": ", closed.error().text());
      return;
    }
    out.keep();
    staged.temp = temporary_path(item);
  }

  // Whoever finds the next entry ready takes effect for it and for as many as follow ready;
  // a thread that finds another doing so leaves it to that one, which looks again after
  // letting go, so no ready entry is left waiting.
  void try_commit() {
    for (;;) {
      std::unique_lock lock(commit_mutex_, std::try_to_lock);
      if (!lock.owns_lock()) return;
      advance(false);
      lock.unlock();
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (!next_is_ready()) return;
    }
  }

  bool next_is_ready() const {
    if (finished_.load(std::memory_order_acquire)) return false;
    const std::size_t next = next_.load(std::memory_order_acquire);
    if (next >= plan_.size()) return false;
    const Planned& item = plan_[next];
    return item.kind != Planned::Kind::file || staged_[item.slot].ready.load(std::memory_order_acquire);
  }

  // With the commit lock held: entries take effect in order while they can.
  void advance(bool until_first_folder) {
    while (!finished_.load(std::memory_order_relaxed)) {
      const std::size_t next = next_.load(std::memory_order_relaxed);
      if (next >= plan_.size()) {
        finish({});
        return;
      }
      Planned& item = plan_[next];
      switch (item.kind) {
        case Planned::Kind::skipped:
          log::warn(kTarget, item.warning);
          break;
        case Planned::Kind::broken:
          finish(fail(std::move(item.error)));
          return;
        case Planned::Kind::folder:
          if (auto made = folder(item.out); !made) return finish(std::move(made));
          if (until_first_folder) {
            next_.store(next + 1, std::memory_order_release);
            return;
          }
          break;
        case Planned::Kind::file: {
          if (item.out.has_parent_path()) {
            if (auto made = folder(item.out.parent_path()); !made) return finish(std::move(made));
          }
          if (until_first_folder) return;
          Staged& staged = staged_[item.slot];
          if (!staged.ready.load(std::memory_order_acquire)) return;
          if (!staged.error.empty()) return finish(fail(std::move(staged.error)));
          if (auto moved = platform::rename_entry(staged.temp, item.out); !moved)
            return finish(fail(cat("Создание ", item.out.string(), ": ", moved.error().text())));
          staged.temp.clear();
          if (written_) written_->push_back(std::move(item.clean));
          break;
        }
      }
      next_.store(next + 1, std::memory_order_release);
    }
  }

  // Makes a folder and its parents once per unpack.
  Status folder(const std::filesystem::path& path) {
    if (made_.contains(path.native())) return {};
    if (auto made = make_folders(path); !made) return made;
    made_.insert(path.native());
    return {};
  }

  void finish(Status result) {
    result_ = std::move(result);
    finished_.store(true, std::memory_order_release);
  }

  const platform::File& source_;
  const std::uint64_t size_;
  std::vector<Planned> plan_;
  const std::filesystem::path& destination_;
  std::vector<std::string>* written_;
  std::vector<std::size_t> files_;  // plan positions of the file entries
  std::unique_ptr<Staged[]> staged_;
  std::string prefix_;  // of this unpack's temporary names
  std::atomic<std::size_t> next_file_{0};

  std::mutex commit_mutex_;
  std::atomic<std::size_t> next_{0};  // the next plan position to take effect
  std::atomic<bool> finished_{false};
  Status result_;
  std::unordered_set<std::string> made_;
};

}  // namespace

Status extract_pack_archive(const std::filesystem::path& archive_path, const std::filesystem::path& destination,
                            std::vector<std::string>* written) {
  // Opened by us first so that "cannot open" and "not a ZIP" stay apart.
  auto source = platform::open_file(archive_path);
  if (!source) return fail(cat("Открытие архива ", archive_path.string(), ": ", source.error().text()));
  if (is_empty_zip(*source)) return {};
  auto info = source->info();
  if (!info) return fail(cat("Открытие архива ", archive_path.string(), ": ", info.error().text()));

  Utf8Names names;
  auto plan = plan_entries(*source, info->size, archive_path, destination);
  if (!plan) return fail(std::move(plan.error()));
  ParallelUnpack unpack(*source, info->size, std::move(*plan), destination, written);
  return unpack.run();
}

Status extract_archive_job(std::filesystem::path archive, std::filesystem::path destination,
                           std::vector<std::string>* written) {
  return extract_pack_archive(archive, destination, written);
}

Result<std::filesystem::path> archive_destination(const std::filesystem::path& game_dir, std::string_view extract_to) {
  if (extract_to.empty()) return game_dir;
  auto joined = safe_game_path(game_dir, extract_to);
  if (!joined) return fail(cat("Каталог распаковки вне папки игры: ", extract_to));
  return *joined;
}

}  // namespace tarvelin::minecraft
