/*
 * Searches a library tree depth first for jars that match the platform and the wanted versions,
 * and unpacks the native libraries inside them into one folder. The walk picks jars by file name
 * alone, then hands each to the extractor, which streams the accepted entries to disk block by
 * block through libarchive. Errors travel up as results as far as the walk, which logs a failed
 * jar and goes on to the next.
 */
#include "minecraft/natives.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "core/archive_reader.hpp"
#include "core/log.hpp"
#include "platform/files.hpp"
#include "core/strings.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLogTarget = "Tarvelin::minecraft::launch";

using files::ArchivePtr;

// The error text belongs to the reader, so build the message before the reader is freed.
std::string archive_error(archive* a, std::string_view what) {
  return cat(what, ": ", files::archive_error_text(a, "unknown archive error"));
}

bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

// The name a native file is written under, or empty when the entry is not one.
std::string native_file_name(std::string name) {
  // A trailing separator marks a folder entry.
  if (name.empty() || name.back() == '/' || name.back() == '\\') return {};
  // Backslashes become slashes so that the search for the last component sees both:
  // "win\x64\a.dll" gives "a.dll".
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.size() <= 2) return {};
  // Case matters and the suffix must come last, so "libz.so.1" and "A.DLL" are both passed over.
  if (!ends_with(name, ".so") && !ends_with(name, ".dll") && !ends_with(name, ".dylib")) return {};
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  return name.substr(name.rfind('/') + 1);
}

Status copy_entry(archive* a, const fs::path& target) {
  // No-follow: a link planted in the natives folder is never written through.
  auto out = platform::open_file(target, platform::OpenOptions::overwrite());
  if (!out) return fail(cat("cannot create ", target.string(), ": ", out.error().text()));
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    // The block points into libarchive's own buffer and is good only until the next read, so it is
    // written out before looping.
    int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail(archive_error(a, cat("cannot read ", target.filename().string())));
    if (auto written = out->write_all(std::string_view(static_cast<const char*>(block), size)); !written)
      return fail(cat("cannot write ", target.string(), ": ", written.error().text()));
  }
  // Closing can report a write error that no earlier call showed, so the entry counts as copied
  // only after it.
  if (auto closed = out->close(); !closed) return fail(cat("cannot write ", target.string(), ": ", closed.error().text()));
  return {};
}

bool wanted_jar(const fs::path& file, const NativesVersions& versions, const platform::TargetPlatform& platform) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  // A dot at position 0 means the name is just an extension, so ".jar" itself is refused.
  if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "jar") return false;
  if (name.find(platform.natives_marker) == std::string::npos) return false;
  if (versions.empty()) return true;
  // Only the version texts are compared, not the library keys: "3.3.3" accepts any marked jar with
  // that text anywhere in its name.
  return std::any_of(versions.begin(), versions.end(),
                     [&](const auto& entry) { return name.find(entry.second) != std::string::npos; });
}

// Entries come from the listing's own types, so only a jar worth taking is looked at again
// (a link, to learn whether it leads to a file): a library tree of thousands of files costs
// one listing per folder.
void walk(const fs::path& folder, const fs::path& natives_dir, const NativesVersions& versions,
          const platform::TargetPlatform& platform) {
  auto opened = platform::open_folder(folder);
  // A folder that cannot be opened or listed ends only this branch; its siblings are still walked.
  if (!opened) return;
  auto entries = platform::list_folder(*opened);
  if (!entries) return;
  // Lets go of the folder before descending, so open handles do not pile up with depth.
  opened = platform::File();
  for (const platform::ListedEntry& listed : *entries) {
    const fs::path entry = folder / listed.name;
    // A link to a folder has the kind link and is not entered, so a cycle of links cannot make the
    // recursion endless.
    if (listed.kind == platform::EntryKind::folder) {
      walk(entry, natives_dir, versions, platform);
      continue;
    }
    if (listed.kind != platform::EntryKind::file && listed.kind != platform::EntryKind::link) continue;
    if (!wanted_jar(entry, versions, platform)) continue;
    if (listed.kind == platform::EntryKind::link) {
      auto target = platform::target_info(entry);
      if (!target || target->kind != platform::EntryKind::file) continue;
    }
    log::info(kLogTarget, cat("[LAUNCHER] Извлечение нативов из ", listed.name));
    auto count = extract_natives_from_jar(entry, natives_dir);
    if (count) {
      log::info(kLogTarget, cat("[LAUNCHER]   -> Распаковано ", std::to_string(*count), " файлов"));
    } else {
      log::error(kLogTarget, cat("[LAUNCHER]   -> ОШИБКА: ", count.error()));
    }
  }
}

}  // namespace

Result<std::size_t> extract_natives_from_jar(const fs::path& jar, const fs::path& natives_dir) {
  ArchivePtr reader(archive_read_new());
  if (!reader) return fail("cannot allocate an archive reader");
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), jar.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return fail(archive_error(reader.get(), cat("cannot open ", jar.string())));
  }
  // Counts entries written, not distinct files: "a/x.so" and "b/x.so" both go to "x.so", giving 2
  // with the later one left on disk.
  std::size_t count = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc == ARCHIVE_FATAL) return fail(archive_error(reader.get(), cat("cannot read ", jar.string())));
    if (rc == ARCHIVE_RETRY) continue;
    // Only plain files are unpacked: a link entry would point anywhere.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* raw = archive_entry_pathname(entry);
    if (!raw) continue;
    const std::string file = native_file_name(raw);
    if (file.empty() || file == "." || file == "..") continue;
    // The first failed copy ends this jar, while files already written from it stay in place.
    if (auto copied = copy_entry(reader.get(), natives_dir / file); !copied) return fail(copied.error());
    ++count;
  }
  return count;
}

// The natives folder is not emptied first, so files from an earlier run remain unless an entry of
// the same name replaces them.
void extract_natives(const fs::path& library_root, const fs::path& natives_dir, const NativesVersions& versions,
                     const platform::TargetPlatform& platform) {
  walk(library_root, natives_dir, versions, platform);
}

}  // namespace tarvelin::minecraft
