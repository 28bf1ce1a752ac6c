#pragma once
// One long deflate stream inflated ahead in pieces on the runtime's pool for blocking work, so
// that several cores share what a single inflater would do alone.
//
// The compressed bytes are cut into chunks by position. For each chunk a pool thread looks for
// the first place at or after the chunk's nominal start where a compressed block with its own
// Huffman tables could begin, and inflates from there without knowing the 32 KiB that come
// before it: it inflates twice side by side against two made-up windows, and every
// output byte that differs between them is a copy out of the unknown window, kept as a mark
// naming the window byte. Once 32 KiB in a row hold no mark, nothing further can depend on the
// window and only one inflater goes on. The chunk ends at the first block boundary at or after
// the next chunk's nominal start where such a block begins (or at the end of the stream).
//
// Nothing found ahead is trusted on its own: the caller, inflating in order, takes a chunk only
// when its own position reaches exactly the chunk's start, fills the marks from the window it
// has, and goes on from the chunk's end. A guess that was wrong (a false start, damaged data, a
// window the stream cannot have) is dropped and the caller inflates that stretch itself, so the
// bytes and the errors are those of one inflater from the beginning.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace tarvelin::files {

// How the stream is cut up. Tests choose small pieces to reach the piece logic with small
// inputs; everything else keeps these.
struct DeflateChunkSizes {
  std::uint64_t chunk = 2u << 20;        // compressed bytes per piece, nominally
  std::size_t search_slack = 64 * 1024;  // read past a piece's end for its search
  std::size_t max_out = 12u << 20;       // a piece inflating to more is left to the reader
};

class DeflateChunks {
 public:
  static constexpr std::size_t kWindow = 32768;

  using Sizes = DeflateChunkSizes;

  struct Chunk {
    std::uint64_t start_bit = 0;          // where its inflating began
    std::uint64_t end_bit = 0;            // the block boundary where it stopped
    bool stream_end = false;              // it stopped after the final block
    std::string out;                      // the inflated bytes, marks not yet filled
    std::vector<std::pair<std::uint32_t, std::uint16_t>> marks;  // (position, window byte)
    std::size_t head = 0;                 // the marks all lie before this position
    unsigned long tail_crc = 0;           // CRC-32 of out[head..]
  };

  // The deflate stream begins at byte `first_byte` of `file` (`file_size` bytes long); the
  // file must outlive the object. `workers` pool jobs share the chunks.
  DeflateChunks(const platform::File& file, std::uint64_t first_byte, std::uint64_t file_size, std::size_t workers,
                const Sizes& sizes = {});
  ~DeflateChunks();  // stops the work ahead and waits for it
  DeflateChunks(const DeflateChunks&) = delete;
  DeflateChunks& operator=(const DeflateChunks&) = delete;

  // The chunk that begins exactly at `bit`, once inflated; nothing when none does (or its
  // inflating failed). Chunks that lie behind `bit` are dropped. Waits only for work a pool
  // thread has already taken.
  std::optional<Chunk> take_at(std::uint64_t bit);

 private:
  void stop();
  struct State;
  std::shared_ptr<State> state_;
  struct Workers;
  std::unique_ptr<Workers> workers_;
};

}  // namespace tarvelin::files
