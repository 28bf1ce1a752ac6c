#pragma once
// A file written piece by piece at a name of the caller's choosing, typically a temporary
// name beside its target: created anew (an entry already at the name, a leftover or a planted
// link, is removed and never written through), its pieces gathered into writes of 256 KiB
// (the gathering buffer is reused by the next file the thread writes), and removed again when
// the object goes unless the caller keeps it.
//
// One thread at a time; every call blocks on the disk. Errors are the file layer's.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace tarvelin::files {

class FreshFile {
 public:
  static constexpr std::size_t kWriteSize = 256 * 1024;

  explicit FreshFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~FreshFile();
  FreshFile(const FreshFile&) = delete;
  FreshFile& operator=(const FreshFile&) = delete;

  platform::FileStatus create(unsigned mode = 0644);
  bool created() const { return created_; }
  platform::FileStatus write(std::string_view piece);
  // Writes out what is gathered; the file stays open (for a flush, say).
  platform::FileStatus write_out();
  // Writes out what is gathered and closes the file.
  platform::FileStatus finish();
  // The open file, for a flush before `finish`.
  const platform::File& file() const { return file_; }
  // The file stays when the object goes.
  void keep() { kept_ = true; }

 private:
  void hand_back_buffer();

  std::filesystem::path path_;
  std::string buffer_;
  platform::File file_;
  bool created_ = false;
  bool kept_ = false;
};

}  // namespace tarvelin::files
