#pragma once
// A gzip file inflated ahead of its reader: while the reader works on one block of inflated
// bytes (parsing it, writing it out), the following blocks are inflated on the runtime's pool
// for blocking work. Inflating one gzip stream cannot be shared out, but it can run beside
// everything done with its output.
//
// `next()` answers the next block of the inflated stream, valid until the following call; an
// empty block is the end. The file is read through one 1 MiB buffer. Input that does not
// begin with the gzip magic bytes is handed on as it is; gzip members that follow one another
// read as one stream, and bytes after a member that do not begin another are ignored. Each
// member's CRC-32 and length are checked. Errors: the file layer's text for a failed read,
// "gzip: {}" with zlib's text for damaged data, "gzip: входные данные обрываются" for a
// stream cut short.
//
// A long member's body is also inflated ahead in pieces on several pool threads
// (`DeflateChunks`); a piece is used only where it provably continues the stream, so the bytes,
// the errors and the block at which an error shows are those of one inflater reading in order.
//
// One reader thread. When no pool thread is free the reader inflates its next block itself,
// so it never waits on work nobody has started. The destructor stops the work ahead and
// waits for it; the file must outlive the object.
#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "platform/files.hpp"

namespace tarvelin::files {

class InflateAhead {
 public:
  explicit InflateAhead(const platform::File& file);
  ~InflateAhead();
  InflateAhead(const InflateAhead&) = delete;
  InflateAhead& operator=(const InflateAhead&) = delete;

  Result<std::string_view> next();

 private:
  struct State;
  std::shared_ptr<State> state_;
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace tarvelin::files
