#pragma once
// A file written piece by piece at a name of the caller's choosing, typically a temporary
// name beside its target: created anew (an entry already at the name, a leftover or a planted
// link, is removed and never written through), its pieces gathered into writes of 256 KiB
// (the gathering buffer is reused by the next file the thread writes), and removed again when
// the object goes unless the caller keeps it. It may also be made with no name and named when
// it is complete (`create_unnamed`, `install`).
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
  // The same, except that where the file system allows it the file is made with no name and
  // takes one only in `install`: a file never installed leaves nothing behind, and a new
  // target costs the folder one new entry instead of a temporary one and a rename.
  platform::FileStatus create_unnamed(unsigned mode = 0644);
  bool created() const { return created_; }
  bool unnamed() const { return created_ && !at_path_; }
  // An unnamed file: writes out what is gathered, names it `target` and closes it. With an
  // entry already at `target`, the file takes its own path first (the caller has seen to it
  // that nothing stands there) and is renamed over the target, which is so replaced in one
  // step. The file stays when the object goes.
  platform::FileStatus install(const std::filesystem::path& target);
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
  void opened(platform::File file, bool at_path);

  std::filesystem::path path_;
  std::string buffer_;
  platform::File file_;
  bool created_ = false;
  bool at_path_ = false;  // the file has the name `path_`
  bool kept_ = false;
};

}  // namespace tarvelin::files
