#include "minecraft/pack_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "minecraft/game_path.hpp"
#include "platform/files.hpp"

namespace tarvelin::minecraft {

namespace {

constexpr std::string_view kTarget = "Tarvelin::minecraft::sync";

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  if (text != nullptr && *text != '\0') return text;
  int code = archive_errno(a);
  return code != 0 ? std::system_category().message(code) : "неизвестная ошибка";
}

// libarchive hands out names converted to the thread's locale; under the "C" locale any
// non-ASCII name fails to convert. A UTF-8 locale on this thread, for the unpack only,
// keeps names as the archive wrote them.
class Utf8Names {
 public:
  Utf8Names() {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 != static_cast<locale_t>(0)) previous_ = uselocale(utf8);
  }
  ~Utf8Names() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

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

// Copies the current entry's bytes into `out`. libarchive checks the CRC when the last block
// has been read and reports a mismatch as a warning; any result short of OK is an error here.
Status copy_entry(archive* a, const platform::File& out, const std::filesystem::path& path) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) {
      if (r == ARCHIVE_RETRY) continue;
      return fail(cat("Копирование ", path.string(), ": ", archive_error(a)));
    }
    if (auto written = out.write_all(std::string_view(static_cast<const char*>(block), size)); !written)
      return fail(cat("Копирование ", path.string(), ": ", written.error().text()));
  }
}

Status make_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(cat("mkdir ", folder.string(), ": ", ec.message()));
  return {};
}

}  // namespace

Status extract_pack_archive(const std::filesystem::path& archive_path, const std::filesystem::path& destination,
                            std::vector<std::string>* written) {
  // Opened by us first so that "cannot open" and "not a ZIP" stay apart.
  auto source = platform::open_file(archive_path);
  if (!source) return fail(cat("Открытие архива ", archive_path.string(), ": ", source.error().text()));

  // libarchive reads the descriptor but never closes it; `source` outlives the reader.
  if (is_empty_zip(*source)) return {};
  Utf8Names names;
  // Only this unpack changes the tree while it runs, and it never makes links, so the
  // checker's memory of folders stays true.
  GamePathChecker paths(destination);
  ArchivePtr a(archive_read_new());
  if (!a) return fail(cat("Чтение zip ", archive_path.string(), ": нет памяти"));
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_fd(a.get(), source->native(), 64 * 1024) != ARCHIVE_OK)
    return fail(cat("Чтение zip ", archive_path.string(), ": ", archive_error(a.get())));

  for (std::size_t index = 0;; ++index) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning here only says that a name does not fit the process locale; names are
    // taken in UTF-8 below. Damage shows up as a failure.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(cat("Запись #", index, ": ", archive_error(a.get())));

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
      log::warn(kTarget, cat("[Sync] Небезопасная запись в архиве ", archive_path.string(), " пропущена: ", name));
      continue;
    }
    // Also refuses a path that would leave through a link already on disk.
    auto resolved = paths.resolve(*clean);
    if (!resolved) {
      log::warn(kTarget, cat("[Sync] Запись выходит за пределы каталога назначения, пропущена: ", name));
      continue;
    }
    const std::filesystem::path& out = *resolved;

    if (folder) {
      if (auto made = make_folders(out); !made) return made;
      continue;
    }
    if (out.has_parent_path()) {
      if (auto made = make_folders(out.parent_path()); !made) return made;
    }
    platform::OpenOptions options;
    options.access = platform::OpenOptions::Access::write;
    options.create = true;
    options.truncate = true;
    auto file = platform::open_file(out, options);
    if (!file) return fail(cat("Создание ", out.string(), ": ", file.error().text()));
    if (auto copied = copy_entry(a.get(), *file, out); !copied) return copied;
    if (auto closed = file->close(); !closed) return fail(cat("Копирование ", out.string(), ": ", closed.error().text()));
    if (written) written->push_back(std::move(*clean));
  }
  return {};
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
