#include "core/fresh_file.hpp"

namespace tarvelin::files {

FreshFile::~FreshFile() {
  file_ = platform::File();
  if (created_ && !kept_) (void)platform::remove_file(path_);
}

platform::FileStatus FreshFile::create(unsigned mode) {
  auto file = platform::create_fresh_file(path_, mode);
  if (!file) return std::unexpected(file.error());
  file_ = std::move(*file);
  created_ = true;
  buffer_.reserve(kWriteSize);
  return {};
}

platform::FileStatus FreshFile::write(std::string_view piece) {
  if (buffer_.size() + piece.size() > kWriteSize) {
    if (auto drained = write_out(); !drained) return drained;
  }
  if (piece.size() >= kWriteSize) return file_.write_all(piece);
  buffer_.append(piece);
  return {};
}

platform::FileStatus FreshFile::write_out() {
  auto written = file_.write_all(buffer_);
  buffer_.clear();
  return written;
}

platform::FileStatus FreshFile::finish() {
  if (auto drained = write_out(); !drained) return drained;
  return file_.close();
}

}  // namespace tarvelin::files
