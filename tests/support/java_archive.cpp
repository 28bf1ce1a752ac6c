#include "support/java_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/paths.hpp"

namespace tarvelin::test {

void write_archive(const std::filesystem::path& path, ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
  archive* a = archive_write_new();
  if (format == ArchiveFormat::zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(std::string("archive open: ") + archive_error_string(a));
  for (const auto& item : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, item.name.c_str());
    switch (item.kind) {
      case ArchiveEntry::Kind::file:
        archive_entry_set_filetype(e, AE_IFREG);
        // The header goes out ahead of the data, so the size has to be set before it is written.
        archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
        break;
      case ArchiveEntry::Kind::folder: archive_entry_set_filetype(e, AE_IFDIR); break;
      case ArchiveEntry::Kind::symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_copy_symlink(e, item.link.c_str());
        break;
      case ArchiveEntry::Kind::hardlink:
        // A hard link is a regular-file entry that names its target; it gets no size and no data,
        // as the contents belong to that target.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_copy_hardlink(e, item.link.c_str());
        break;
    }
    // Folders ignore `mode`, whose default 0644 lacks the search bit needed to enter them.
    archive_entry_set_perm(e, item.kind == ArchiveEntry::Kind::folder ? 0755 : item.mode);
    if (archive_write_header(a, e) != ARCHIVE_OK)
      throw std::runtime_error(std::string("archive header: ") + archive_error_string(a));
    if (item.kind == ArchiveEntry::Kind::file && !item.data.empty())
      archive_write_data(a, item.data.data(), item.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

const std::string& fake_java_bytes() {
  // Read once, on the first call; if that throws, the static stays uninitialised and the next call
  // tries again.
  static const std::string bytes = [] {
    std::ifstream in(test_bin_dir() / "fake_java", std::ios::binary);
    if (!in) throw std::runtime_error("fake_java not built");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

std::vector<ArchiveEntry> runtime_entries(const std::string& top, bool other_vendor) {
  // An empty `top` must add no slash, so that the entry is "bin/java" and not "/bin/java".
  const std::string prefix = top.empty() ? "" : top + "/";
  std::vector<ArchiveEntry> out;
  if (!top.empty()) out.push_back({top + "/", ArchiveEntry::Kind::folder});
  out.push_back({prefix + "bin/", ArchiveEntry::Kind::folder});
  out.push_back({prefix + "bin/java", ArchiveEntry::Kind::file, fake_java_bytes(), {}, 0755});
  out.push_back({prefix + "release", ArchiveEntry::Kind::file, "JAVA_VERSION=\"21.0.11\"\n"});
  if (other_vendor) out.push_back({prefix + "fake_vendor", ArchiveEntry::Kind::file, "other\n"});
  return out;
}

}  // namespace tarvelin::test
