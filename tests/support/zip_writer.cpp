#include "support/zip_writer.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace tarvelin::test {

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
  auto check = [&](int rc) {
    if (rc < ARCHIVE_WARN) {
      const char* text = archive_error_string(writer.get());
      throw std::runtime_error("zip " + path.string() + ": " + (text ? text : "error"));
    }
  };
  check(archive_write_set_format_zip(writer.get()));
  check(archive_write_open_filename(writer.get(), path.c_str()));
  for (const ZipEntry& item : entries) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    switch (item.type) {
      case ZipEntry::Type::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
        break;
      case ZipEntry::Type::Folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), 0755);
        break;
      case ZipEntry::Type::Link:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_perm(entry.get(), 0777);
        archive_entry_set_symlink(entry.get(), item.content.c_str());
        break;
    }
    check(archive_write_header(writer.get(), entry.get()));
    if (item.type == ZipEntry::Type::File && !item.content.empty()) {
      if (archive_write_data(writer.get(), item.content.data(), item.content.size()) < 0) check(ARCHIVE_FATAL);
    }
  }
  check(archive_write_close(writer.get()));
}

}  // namespace tarvelin::test
