#include "core/inflate_ahead.hpp"

#include <zlib.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/blocking.hpp"
#include "core/strings.hpp"

namespace tarvelin::files {

namespace {

constexpr std::size_t kInputSize = 1 << 20;
// Blocks small enough to stay in the cache between the inflater and the reader, enough of
// them for the inflater to keep going while the reader is busy with a large file.
constexpr std::size_t kBlockSize = 256 * 1024;
constexpr std::size_t kBlocks = 6;

bool gzip_magic(const unsigned char* p, std::size_t n) { return n >= 2 && p[0] == 0x1f && p[1] == 0x8b; }

}  // namespace

struct InflateAhead::State {
  explicit State(const platform::File& f) : file(f) {
    for (std::size_t i = 0; i < kBlocks; ++i) {
      blocks.push_back({std::make_unique<char[]>(kBlockSize), 0});
      free.push_back(i);
    }
  }
  ~State() {
    if (z_open) inflateEnd(&z);
  }

  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };

  const platform::File& file;

  // The inflater: used only by the thread that set `busy`.
  z_stream z{};
  bool z_open = false;
  bool started = false;       // the first bytes have been looked at
  bool gzip = false;          // false: the bytes are handed on as they are
  bool member_ended = false;  // a gzip member ended; another may follow
  bool input_end = false;     // the file has given its last byte
  bool stream_done = false;   // everything has been inflated
  std::unique_ptr<unsigned char[]> input = std::make_unique<unsigned char[]>(kInputSize);

  // Shared, under `mutex`.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Block> blocks;
  std::deque<std::size_t> full;  // inflated blocks in stream order
  std::vector<std::size_t> free;
  int handed = -1;               // the block the reader holds
  bool busy = false;             // a thread is inflating
  bool ended = false;            // the last block has been queued
  bool stopping = false;
  std::string error;

  // Keeps the unread input and reads more behind it.
  Status more_input() {
    if (z.avail_in > 0 && z.next_in != input.get()) std::memmove(input.get(), z.next_in, z.avail_in);
    auto n = file.read_some(input.get() + z.avail_in, kInputSize - z.avail_in);
    if (!n) return fail(n.error().message());
    if (*n == 0) input_end = true;
    z.next_in = input.get();
    z.avail_in += static_cast<uInt>(*n);
    return {};
  }

  // Whether the input goes on with another gzip member (looking no further than needed).
  Result<bool> another_member() {
    while (z.avail_in < 2 && !input_end)
      if (auto read = more_input(); !read) return std::unexpected(read.error());
    return gzip_magic(z.next_in, z.avail_in);
  }

  Status fill(Block& block) {
    block.size = 0;
    if (!started) {
      auto magic = another_member();
      if (!magic) return std::unexpected(magic.error());
      started = true;
      gzip = *magic;
      if (gzip) {
        if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return fail("gzip: нет памяти");
        z_open = true;
      }
    }
    while (block.size < kBlockSize && !stream_done) {
      if (z.avail_in == 0 && !input_end)
        if (auto read = more_input(); !read) return read;
      if (!gzip) {
        const std::size_t n = std::min<std::size_t>(z.avail_in, kBlockSize - block.size);
        std::memcpy(block.bytes.get() + block.size, z.next_in, n);
        block.size += n;
        z.next_in += n;
        z.avail_in -= static_cast<uInt>(n);
        if (z.avail_in == 0 && input_end) stream_done = true;
        continue;
      }
      if (member_ended) {
        auto more = another_member();
        if (!more) return std::unexpected(more.error());
        if (!*more) {
          stream_done = true;  // what follows the last member is not ours to read
          break;
        }
        if (inflateReset(&z) != Z_OK) return fail("gzip: нет памяти");
        member_ended = false;
      }
      z.next_out = reinterpret_cast<Bytef*>(block.bytes.get() + block.size);
      z.avail_out = static_cast<uInt>(kBlockSize - block.size);
      const int r = inflate(&z, Z_NO_FLUSH);
      block.size = kBlockSize - z.avail_out;
      if (r == Z_STREAM_END) {
        member_ended = true;
      } else if (r == Z_BUF_ERROR) {
        // No progress: more input is needed, and there is none.
        if (z.avail_in == 0 && input_end) return fail("gzip: входные данные обрываются");
      } else if (r != Z_OK) {
        return fail(cat("gzip: ", z.msg != nullptr ? z.msg : "данные повреждены"));
      }
    }
    return {};
  }

  // Fills the free block `slot` (with `busy` set by the caller) and queues it.
  void fill_and_queue(std::size_t slot) {
    auto filled = fill(blocks[slot]);
    std::lock_guard lock(mutex);
    busy = false;
    if (!filled) {
      error = filled.error();
      free.push_back(slot);
    } else {
      if (blocks[slot].size > 0) {
        full.push_back(slot);
      } else {
        free.push_back(slot);
      }
      if (stream_done) ended = true;
    }
    changed.notify_all();
  }

  // The work ahead: inflates while a block is free, until the end, an error or a stop.
  void run_ahead() {
    for (;;) {
      std::size_t slot = 0;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || ended || !error.empty() || (!busy && !free.empty()); });
        if (stopping || ended || !error.empty()) return;
        busy = true;
        slot = free.back();
        free.pop_back();
      }
      fill_and_queue(slot);
    }
  }
};

struct InflateAhead::Worker {
  explicit Worker(std::function<void()> body) : job(std::move(body)) {}
  runtime::Background job;
};

InflateAhead::InflateAhead(const platform::File& file) : state_(std::make_shared<State>(file)) {
  worker_ = std::make_unique<Worker>([state = state_] { state->run_ahead(); });
}

InflateAhead::~InflateAhead() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
  }
  worker_.reset();  // waits for a block being inflated, or runs the stopped job here
}

Result<std::string_view> InflateAhead::next() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.handed >= 0) {
    s.free.push_back(static_cast<std::size_t>(s.handed));
    s.handed = -1;
    s.changed.notify_all();
  }
  for (;;) {
    if (!s.full.empty()) {
      const std::size_t slot = s.full.front();
      s.full.pop_front();
      s.handed = static_cast<int>(slot);
      return std::string_view(s.blocks[slot].bytes.get(), s.blocks[slot].size);
    }
    if (!s.error.empty()) return fail(s.error);
    if (s.ended) return std::string_view();
    if (!s.busy && !s.free.empty()) {
      // Nobody is inflating (no pool thread has come yet): the reader does it itself.
      s.busy = true;
      const std::size_t slot = s.free.back();
      s.free.pop_back();
      lock.unlock();
      s.fill_and_queue(slot);
      lock.lock();
      continue;
    }
    s.changed.wait(lock);
  }
}

}  // namespace tarvelin::files
