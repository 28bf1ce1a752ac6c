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

#include "core/deflate_chunks.hpp"
#include "core/result.hpp"
#include "platform/files.hpp"

namespace tarvelin::files {

// When a member is long enough to be inflated ahead in pieces, and how. Tests choose small
// sizes to reach the piece logic with small inputs; everything else keeps these.
struct InflateAheadSizes {
  std::uint64_t parallel_from = 6u << 20;  // a member body shorter than this: one thread alone
  std::size_t workers = 0;                 // pool jobs for the pieces; 0: by the cores there are
  DeflateChunkSizes pieces;
};

class InflateAhead {
 public:
  using Sizes = InflateAheadSizes;

  explicit InflateAhead(const platform::File& file, const Sizes& sizes = {});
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
