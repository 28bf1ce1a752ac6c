#include "core/fresh_file.hpp"

#include <utility>

namespace tarvelin::files {

namespace {

// The gathering buffer a finished file of this thread left behind, for the next file the
// thread writes: a run of many small files (a sync's downloads, an unpack) then allocates and
// faults in its 256 KiB once per thread instead of once per file. One is kept per thread, and
// the pool's threads end when they rest.
std::string& spare_buffer() {
  thread_local std::string spare;
  return spare;
}

}  // namespace

FreshFile::~FreshFile() {
  file_ = platform::File();
  if (at_path_ && !kept_) (void)platform::remove_file(path_);
  hand_back_buffer();
}

void FreshFile::hand_back_buffer() {
  std::string& spare = spare_buffer();
  if (buffer_.capacity() < kWriteSize || spare.capacity() >= kWriteSize) return;
  buffer_.clear();
  std::swap(buffer_, spare);
}

void FreshFile::opened(platform::File file, bool at_path) {
  file_ = std::move(file);
  created_ = true;
  at_path_ = at_path;
  if (buffer_.capacity() < kWriteSize) std::swap(buffer_, spare_buffer());
  buffer_.reserve(kWriteSize);
}

platform::FileStatus FreshFile::create(unsigned mode) {
  auto file = platform::create_fresh_file(path_, mode);
  if (!file) return std::unexpected(file.error());
  opened(std::move(*file), true);
  return {};
}

platform::FileStatus FreshFile::create_unnamed(unsigned mode) {
  auto file = platform::create_unnamed_file(path_.parent_path(), mode);
  if (!file) return create(mode);  // no such file here: the error, if any, is the named file's
  opened(std::move(*file), false);
  return {};
}

platform::FileStatus FreshFile::install(const std::filesystem::path& target) {
  if (auto drained = write_out(); !drained) return drained;
  auto named = platform::name_unnamed_file(file_, target);
  if (!named && named.error().is_existing()) {
    named = platform::name_unnamed_file(file_, path_);
    if (named) {
      at_path_ = true;  // removed again below if the rename fails
      named = platform::rename_entry(path_, target);
    }
  }
  if (!named) return named;
  kept_ = true;
  hand_back_buffer();
  return file_.close();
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
  hand_back_buffer();
  return file_.close();
}

}  // namespace tarvelin::files
