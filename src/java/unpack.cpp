/*
 * Unpacks a downloaded Java archive into the runtime folder and checks that the runtime found
 * there reports the expected version. unpack_java_archive empties the folder, picks the ZIP or
 * tar.gz path by file name, and sends each entry through name cleaning, parent creation and slot
 * clearing before any data is written. Within one unpack, the entries share a set of folders
 * already checked. The marker file is written once the executable has been found, and the archive
 * is deleted last. validate_java stands apart: it finds the executable the same way, runs it and
 * searches its output for two texts from the tuning.
 */
#include "java/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/archive_reader.hpp"
#include "core/inflate_ahead.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/tuning.hpp"
#include "platform/files.hpp"
#include "platform/process_control.hpp"

namespace tarvelin::java {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "Tarvelin::java::download";
constexpr std::size_t kReadBuffer = 1 << 20;  // one buffered reader of 1 MiB for a ZIP archive

std::string errno_text(int e) { return platform::OsError{e}.message(); }

using files::ArchivePtr;

// Splits at both slash kinds and keeps empty parts, so "a//b/" gives "a", "", "b", "". The callers
// that take raw names drop the empty ones. The last part is pushed even when empty, so the result
// has at least one element.
std::vector<std::string> split_components(std::string_view name) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      parts.push_back(std::move(cur));
      // After the move the string's content is unspecified, so it must be cleared before the next
      // part is collected.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  parts.push_back(std::move(cur));
  return parts;
}

bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

// ZIP: skip names with NUL, a drive or a root, and names whose ".." climb above the top.
std::optional<std::string> zip_safe_path(std::string_view name) {
  // The empty test has to come before name[0] is read below.
  if (name.find('\0') != std::string_view::npos || name.empty()) return std::nullopt;
  if (name[0] == '/' || name[0] == '\\' || has_drive_prefix(name)) return std::nullopt;
  std::vector<std::string> kept;
  for (auto& part : split_components(name)) {
    if (part.empty() || part == ".") continue;
    // Each ".." takes back one kept part: "a/b/../c" becomes "a/c", while "a/../../c" finds
    // nothing left to take back at the second ".." and is skipped.
    if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  if (kept.empty()) return std::nullopt;
  std::string out;
  for (auto& k : kept) {
    if (!out.empty()) out.push_back('/');
    out += k;
  }
  return out;
}

// tar: root, drive and "." ignored; any ".." skips the entry; an empty result skips it too.
std::optional<std::vector<std::string>> tar_safe_components(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  // Only the drive is cut here; a leading slash then yields an empty part that the loop drops. So
  // "C:/jre/bin/java" and "/jre/bin/java" both become jre, bin, java.
  if (has_drive_prefix(name)) name.remove_prefix(2);
  std::vector<std::string> kept;
  for (auto& part : split_components(name)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    kept.push_back(std::move(part));
  }
  // An entry such as "./" names the Java folder itself, which already exists, so it is skipped.
  if (kept.empty()) return std::nullopt;
  return kept;
}

// Joins only the first `count` parts with '/'; `count` must not exceed parts.size().
std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out.push_back('/');
    out += parts[i];
  }
  return out;
}

// Creates the folders of `parts[0..count)` below `root`, refusing to pass through anything
// that is not a real folder (a link above all). `known` remembers folders already checked,
// so a large archive costs one lstat per folder, not per file.
Status make_parents(const std::string& root, const std::vector<std::string>& parts, std::size_t count,
                    std::unordered_set<std::string>& known) {
  // Grows one level per pass, "bin" and then "bin/server", so a parent is checked or made before
  // its child.
  std::string rel;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) rel.push_back('/');
    rel += parts[i];
    // Skipping the second check relies on clear_slot refusing to remove folders: a folder once
    // recorded is not replaced by a later entry of the same unpack.
    if (known.contains(rel)) continue;
    const std::string full = cat(root, "/", rel);
    auto st = platform::entry_info(full);
    if (!st) return fail(cat(rel, ": ", st.error().message()));
    if (st->kind == platform::EntryKind::link) return fail(cat("путь проходит через ссылку: ", rel));
    if (st->kind == platform::EntryKind::missing) {
      // An "already exists" error is accepted, since the folder may have appeared between the look
      // and the creation.
      if (auto made = platform::make_folder(full); !made && !made.error().is_existing())
        return fail(cat(rel, ": ", made.error().message()));
    } else if (st->kind != platform::EntryKind::folder) {
      return fail(cat("не папка: ", rel));
    }
    known.insert(rel);
  }
  return {};
}

// Removes a non-folder entry at `full` (never following it), so the new entry replaces it
// rather than writing through it.
Status clear_slot(const std::string& full, const std::string& rel) {
  // An entry that can't be inspected counts as absent here; if something does stand there, the
  // creation that follows reports it. A duplicate file entry in the archive ends up here too, so
  // the later one wins.
  auto st = platform::entry_info(full);
  if (!st || st->kind == platform::EntryKind::missing) return {};
  if (st->kind == platform::EntryKind::folder) return fail(cat("папка на месте файла: ", rel));
  if (auto removed = platform::remove_file(full); !removed) return fail(cat(rel, ": ", removed.error().message()));
  return {};
}

// Copies the current entry's data into a fresh file; `mode` keeps only the permission bits
// a runtime needs (the executables' x bits), never set-id bits.
Status write_entry_data(archive* a, const std::string& full, unsigned mode, std::string& data_error) {
  platform::OpenOptions options;
  // Exclusive creation without following links means the slot must be empty, so clear_slot has to
  // run first. If something still occupies the path, the open fails instead of writing into it.
  options.access = platform::OpenOptions::Access::write;
  options.create = true;
  options.exclusive = true;
  options.no_follow = true;
  options.mode = mode;
  auto out = platform::open_file(full, options);
  if (!out) return fail(out.error().message());
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  // Highest end offset seen so far. Blocks carry their own offsets and may leave holes: 10 bytes
  // at offset 4096 give 4106, whatever came before.
  la_int64_t written_to = 0;
  for (;;) {
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    // Codes below ARCHIVE_WARN are failures, while a mere warning still delivers its block.
    // data_error is filled only here, which lets the caller tell a damaged archive from a disk
    // error.
    if (r < ARCHIVE_WARN) {
      data_error = files::archive_error_text(a, "data error");
      return fail(data_error);
    }
    if (auto written = out->write_all_at(std::string_view(static_cast<const char*>(block), size),
                                         static_cast<std::uint64_t>(offset));
        !written)
      return fail(written.error().message());
    written_to = std::max(written_to, offset + static_cast<la_int64_t>(size));
  }
  // A sparse tail leaves the file short; give it its full length.
  if (auto cut = out->truncate(static_cast<std::uint64_t>(written_to)); !cut) return fail(cut.error().message());
  return {};
}

// Read callback for libarchive, called whenever the tar reader wants more bytes. The reader uses
// the block after this function has returned, so the bytes must belong to the InflateAhead and not
// to a local. A size of zero means end of input, and an inflate error is put on the archive so
// that archive_error_text can report it.
la_ssize_t read_inflated(archive* a, void* source, const void** block) {
  auto next = static_cast<files::InflateAhead*>(source)->next();
  if (!next) {
    archive_set_error(a, EIO, "%s", next.error().c_str());
    return ARCHIVE_FATAL;
  }
  *block = next->data();
  return static_cast<la_ssize_t>(next->size());
}

unsigned file_mode(archive_entry* e) {
  const unsigned m = archive_entry_perm(e);
  // One execute bit of any class is enough: 0700 and 04755 both become 0755, and 0600 becomes
  // 0644.
  return (m & 0111) ? 0755 : 0644;
}

// Walks the ZIP entries until the end or the first failure. Data must be taken before the next
// header is read, because that call moves past whatever is left of the current entry. Skipped
// names are passed over silently and do not fail the unpack.
Status unpack_zip(archive* a, const std::string& root) {
  std::unordered_set<std::string> known;
  archive_entry* e = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return fail(cat("Ошибка ZIP entry: ", files::archive_error_text(a, "unreadable entry")));
    const char* raw = archive_entry_pathname(e);
    if (!raw) continue;
    const std::string_view name(raw);
    const auto safe = zip_safe_path(name);
    if (!safe) continue;
    // Looks at the raw name, since the cleaned path has lost its trailing separator. name.back()
    // is valid because zip_safe_path has already turned away empty names.
    const bool is_dir = name.back() == '/' || name.back() == '\\' || archive_entry_filetype(e) == AE_IFDIR;
    auto parts = split_components(*safe);
    if (is_dir) {
      if (auto s = make_parents(root, parts, parts.size(), known); !s)
        return fail(cat("Ошибка создания директории: ", s.error()));
      continue;
    }
    // The cleaned path has at least one part, so size() - 1 cannot wrap; for a file at the top
    // level it is 0 and no folder is made.
    if (auto s = make_parents(root, parts, parts.size() - 1, known); !s)
      return fail(cat("Ошибка создания директории: ", s.error()));
    const std::string full = cat(root, "/", *safe);
    if (auto s = clear_slot(full, *safe); !s) return fail(cat("Ошибка создания файла: ", s.error()));
    std::string data_error;
    if (auto s = write_entry_data(a, full, file_mode(e), data_error); !s) {
      if (!data_error.empty()) return fail(cat("Ошибка распаковки ZIP: ", data_error));
      return fail(cat("Ошибка создания файла: ", s.error()));
    }
  }
}

// Whether a symbolic link at `parts` pointing to `target` stays inside the Java folder.
bool link_stays_inside(const std::vector<std::string>& parts, std::string_view target) {
  if (target.empty() || target[0] == '/' || target[0] == '\\' || has_drive_prefix(target)) return false;
  // A relative target is resolved from the folder holding the link, hence the dropped last part;
  // `parts` must not be empty. For lib/x, the target "../bin/java" goes from lib to the top and
  // then to bin/java, so it passes, while "../../java" climbs past the top and fails. Only the
  // text is examined, so the target need not exist yet.
  std::vector<std::string> at(parts.begin(), parts.end() - 1);
  for (auto& part : split_components(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
  }
  return true;
}

// Places one tar entry below `root`. Entries with unusable names, links that point outside and
// special files return success, so the rest of the archive still unpacks; real errors stop it.
Status unpack_tar_entry(archive* a, archive_entry* e, const std::string& root,
                        std::unordered_set<std::string>& known) {
  const char* raw = archive_entry_pathname(e);
  if (!raw) return fail("нечитаемый путь записи");
  const auto parts = tar_safe_components(raw);
  if (!parts) return {};
  const std::string rel = join(*parts, parts->size());
  const auto type = archive_entry_filetype(e);
  const char* hard = archive_entry_hardlink(e);
  if (type == AE_IFDIR) return make_parents(root, *parts, parts->size(), known);
  if (auto s = make_parents(root, *parts, parts->size() - 1, known); !s) return s;
  const std::string full = cat(root, "/", rel);
  // Hard links are settled before the file type is considered, because such an entry names an
  // earlier file instead of describing a new one. Its target is a path from the archive's top, so
  // it is cleaned like an entry name and not resolved from the link's folder.
  if (hard) {
    const auto from = tar_safe_components(hard);
    if (!from) {
      log::warn(kTarget, cat("Пропущена жёсткая ссылка за пределы папки Java: ", rel));
      return {};
    }
    if (auto s = clear_slot(full, rel); !s) return s;
    const std::string source = cat(root, "/", join(*from, from->size()));
    auto st = platform::entry_info(source);
    // The source must already be unpacked, so a hard link that precedes its file in the archive
    // fails the unpack. A symbolic link as the source is refused as well, since only a plain file
    // is accepted.
    if (!st || st->kind != platform::EntryKind::file) return fail(cat("цель жёсткой ссылки не найдена: ", rel));
    if (auto linked = platform::make_hard_link(source, full); !linked)
      return fail(cat(rel, ": ", linked.error().message()));
    return {};
  }
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(e);
    if (!target || !link_stays_inside(*parts, target)) {
      log::warn(kTarget, cat("Пропущена ссылка за пределы папки Java: ", rel));
      return {};
    }
    if (auto s = clear_slot(full, rel); !s) return s;
    // The target text is stored exactly as the archive gives it, so it stays relative and keeps
    // working if the Java folder is moved.
    if (auto linked = platform::make_link(target, full); !linked) return fail(cat(rel, ": ", linked.error().message()));
    return {};
  }
  if (type != AE_IFREG) return {};  // devices, fifos and sockets have no place in a runtime
  if (auto s = clear_slot(full, rel); !s) return s;
  std::string data_error;
  if (auto s = write_entry_data(a, full, file_mode(e), data_error); !s) return fail(cat(rel, ": ", s.error()));
  return {};
}

Status unpack_tar(archive* a, const std::string& root) {
  std::unordered_set<std::string> known;
  archive_entry* e = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return fail(cat("Ошибка TAR entry: ", files::archive_error_text(a, "unreadable entry")));
    if (auto s = unpack_tar_entry(a, e, root, known); !s) return fail(cat("Ошибка распаковки TAR: ", s.error()));
  }
}

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// Errors such as a missing path count as "not a file". Symbolic links are followed, so a linked
// executable is accepted.
bool is_file_entry(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<fs::path> binary_below(const fs::path& base) {
  // Tries the folder itself, then "jre", then the "Contents/Home" layout of macOS bundles; the
  // first hit wins.
  for (const fs::path& root : {base, base / "jre", base / "Contents" / "Home"}) {
    fs::path candidate = root / java_binary_relative();
    if (is_file_entry(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

fs::path java_binary_relative() { return fs::path("bin") / "java"; }

// Looks in the folder itself first, then one level down, because archives often wrap everything in
// a single top folder: "jdk/bin/java" is found as java_dir/jdk/bin/java. Anything nested deeper
// than these layouts is not found.
std::optional<fs::path> find_java_binary(const fs::path& java_dir) {
  if (auto found = binary_below(java_dir)) return found;
  std::error_code ec;
  fs::directory_iterator it(java_dir, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> folders;
  for (const auto& entry : it) {
    std::error_code dir_ec;
    if (entry.is_directory(dir_ec)) folders.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting makes the choice repeatable when several folders
  // hold a runtime.
  std::sort(folders.begin(), folders.end(),
            [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
  for (const auto& folder : folders)
    if (auto found = binary_below(folder)) return found;
  return std::nullopt;
}

// Replaces the content of the Java folder with the archive's. The old runtime is removed before
// the archive is opened, so a failure from there on leaves no usable marker from the earlier
// installation. The archive itself is deleted only on success.
Status unpack_java_archive(std::string_view archive_path, std::string_view java_dir_text, std::string_view version_text) {
  fs::path archive_file{std::string(archive_path)};
  {
    std::error_code ec;
    // Resolving links first means the format is judged by the real file's name, and the real file
    // is what gets deleted at the end. If resolving fails, the given path is kept and the open
    // below decides.
    auto canonical = fs::canonical(archive_file, ec);
    if (!ec) archive_file = canonical;
  }
  const fs::path java_dir{std::string(java_dir_text)};
  {
    std::error_code ec;
    // symlink_status does not follow links, so a link standing at java_dir is refused like a file,
    // even when it points to a folder.
    if (fs::symlink_status(java_dir, ec).type() != fs::file_type::not_found) {
      // A file where the folder belongs is refused rather than removed: the launcher owns
      // the folder, not whatever stands in its place.
      if (!fs::is_directory(fs::symlink_status(java_dir, ec))) {
        return fail(cat("Не удалось очистить директорию Java: ", errno_text(ENOTDIR)));
      }
      fs::remove_all(java_dir, ec);
      if (ec) return fail(cat("Не удалось очистить директорию Java: ", ec.message()));
    }
    fs::create_directories(java_dir, ec);
    if (ec) return fail(cat("Не удалось создать папку Java: ", ec.message()));
  }
  auto in = platform::open_file(archive_file);
  if (!in) return fail(cat("Не удалось открыть архив: ", in.error().message()));

  // Lower-casing lets "JRE.ZIP" pass. Only the name is considered, so ".tgz" is refused even
  // though it is the same format as ".tar.gz".
  const std::string lowered = text::to_lower(text::from_utf8_lossy(archive_file.string()));
  const bool zip = ends_with(lowered, ".zip");
  const bool targz = ends_with(lowered, ".tar.gz");
  if (!zip && !targz) return fail("Неподдерживаемый формат архива");

  // The gzip stream is inflated ahead of the tar reader, beside the writing of the files;
  // the reader is freed first.
  std::optional<files::InflateAhead> inflated;
  ArchivePtr a(archive_read_new());
  int opened = ARCHIVE_FATAL;
  if (zip) {
    // The seekable ZIP reader takes its entries from the directory at the end of the file, so it
    // needs the descriptor itself and not a forward-only stream.
    archive_read_support_format_zip_seekable(a.get());
    opened = archive_read_open_fd(a.get(), in->native(), kReadBuffer);
  } else {
    // No gzip filter is registered, because the callback hands over bytes that are already
    // inflated.
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    inflated.emplace(*in);
    opened = archive_read_open(a.get(), &*inflated, nullptr, &read_inflated, nullptr);
  }
  if (opened != ARCHIVE_OK) {
    return fail(cat(zip ? "Ошибка ZIP: " : "Ошибка TAR entry: ", files::archive_error_text(a.get(), "unreadable archive")));
  }
  const std::string root = java_dir.string();
  if (auto s = zip ? unpack_zip(a.get(), root) : unpack_tar(a.get(), root); !s) return s;
  a.reset();

  // Must pass before the marker is written, so that a marker is not left beside an archive's
  // content that holds no runtime.
  if (!find_java_binary(java_dir)) return fail("После распаковки не найден бинарник Java");
  {
    const fs::path marker = java_dir / ".version_hash";
    auto out = platform::open_file(marker, platform::OpenOptions::overwrite());
    if (!out) return fail(cat("Не удалось сохранить маркер Java: ", out.error().message()));
    if (auto written = out->write_all(version_text); !written)
      return fail(cat("Не удалось сохранить маркер Java: ", written.error().message()));
  }
  std::error_code ec;
  // The error is ignored on purpose: a leftover archive does not undo a finished installation.
  fs::remove(archive_file, ec);
  return {};
}

// Runs the found executable with "-version" and accepts it only if both tuning texts appear
// somewhere in the captured output. A missing binary, a failed start or a timeout gives false, not
// an error.
bool validate_java(const fs::path& java_dir, const JavaTuning& tuning, std::chrono::milliseconds time_limit) {
  const auto binary = find_java_binary(java_dir);
  if (!binary) return false;
  std::error_code tmp_ec;
  auto made = platform::create_unique_file(fs::temp_directory_path(tmp_ec), "tarvelin-java-version-");
  if (!made) {
    log::warn(kTarget, cat("java -version не запустился: ", made.error().message()));
    return false;
  }
  platform::File capture = std::move(made->first);
  const fs::path capture_path = made->second;
  // Deletes the capture file on every return path below, including the early ones.
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } remove_capture{capture_path};

  platform::SpawnOptions options;
  options.program = *binary;
  options.args = {"-version"};
  options.output_file = capture_path;
  auto child = platform::spawn_process(options);
  if (!child) {
    log::warn(kTarget, cat("java -version не запустился: ", child.error()));
    return false;
  }
  // A runtime that hangs must not hold the launch forever.
  auto done = child->wait_for(time_limit);
  // Two cases meet here: the wait itself failed, or the time ran out. Both kill the child and then
  // wait for it, so that no finished process is left uncollected.
  if (!done || !*done) {
    (void)child->kill();
    (void)child->wait();
    if (!done) {
      log::warn(kTarget, cat("java -version не запустился: ", done.error()));
    } else {
      log::warn(kTarget, cat("java -version не запустился: нет ответа за ", time_limit.count() / 1000, " с"));
    }
    return false;
  }
  std::string raw;
  char buf[8192];
  for (;;) {
    // Read through the handle opened at creation, after the child has ended, so the output is
    // complete. A read error just ends the loop, and the text gathered so far is judged.
    auto n = capture.read_some(buf, sizeof buf);
    if (!n || *n == 0) break;
    raw.append(buf, *n);
  }
  const std::string output = text::from_utf8_lossy(raw);
  if (output.find(tuning.version_line) != std::string::npos &&
      output.find(tuning.runtime_marker) != std::string::npos)
    return true;
  log::warn(kTarget, cat("Валидация Java не прошла. Ожидалось: '", tuning.version_line, "' + '",
                         tuning.runtime_marker, "'. Получено: ", text::trim(output)));
  return false;
}

// Uses the tuning in force at the time of the call, with the time limit taken from the
// declaration's default argument.
bool validate_java(const fs::path& java_dir) { return validate_java(java_dir, java_tuning()); }

}  // namespace tarvelin::java
