#include "core/inflate_ahead.hpp"

#include <zlib.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "core/blocking.hpp"
#include "core/deflate_chunks.hpp"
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
  State(const platform::File& f, const Sizes& cut) : file(f), sizes(cut) {
    for (std::size_t i = 0; i < kBlocks; ++i) {
      blocks.push_back({std::make_unique<char[]>(kBlockSize), 0});
      free.push_back(i);
    }
  }
  ~State() {
    chunks.reset();
    if (head_open) inflateEnd(&head);
    if (raw_open) inflateEnd(&raw);
  }

  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };

  const platform::File& file;
  const Sizes sizes;

  // The inflater: used only by the thread that set `busy`.
  enum class Part { header, body, trailer };
  z_stream head{};  // reads a member's header
  z_stream raw{};   // inflates its body
  bool head_open = false;
  bool raw_open = false;
  Part part = Part::header;
  unsigned long crc = 0;   // of the member's bytes so far
  std::uint64_t total = 0;  // the member's bytes so far
  std::optional<DeflateChunks> chunks;   // the body inflated ahead in pieces
  std::optional<DeflateChunks::Chunk> draining;
  std::size_t drained = 0;
  std::uint64_t drained_end_bit = 0;
  std::string window;  // the member's last bytes, up to 32 KiB, when `raw` is not running
  bool raw_running = false;
  std::optional<std::uint64_t> size_of_file;

  bool started = false;       // the first bytes have been looked at
  bool gzip = false;          // false: the bytes are handed on as they are
  bool member_ended = false;  // a gzip member ended; another may follow
  bool input_end = false;     // the file has given its last byte
  bool stream_done = false;   // everything has been inflated
  std::unique_ptr<unsigned char[]> input = std::make_unique<unsigned char[]>(kInputSize);
  const unsigned char* next_in = nullptr;  // the unread input
  std::size_t avail_in = 0;
  std::uint64_t input_at = 0;  // file offset of input[0]
  std::size_t input_len = 0;
  // Reads follow one another from here in steps of the buffer's size, as they would if the
  // whole stream were read in order; so a check that depends on which bytes have arrived
  // (the trailer's) sees the same bytes at the same block.
  std::uint64_t anchor = 0;
  unsigned char trailer[8] = {};
  std::size_t trailer_have = 0;
  bool crc_checked = false;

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

  std::uint64_t position() const { return input_at + static_cast<std::uint64_t>(next_in - input.get()); }

  // Keeps the unread input and reads more behind it.
  Status more_input() {
    if (next_in == nullptr) next_in = input.get();
    const std::uint64_t at = position();
    if (avail_in > 0 && next_in != input.get()) std::memmove(input.get(), next_in, avail_in);
    if (avail_in > 0) anchor = at;
    auto n = file.read_at(input.get() + avail_in, kInputSize - avail_in, at + avail_in);
    if (!n) return fail(n.error().message());
    if (*n == 0) input_end = true;
    next_in = input.get();
    input_at = at;
    avail_in += *n;
    input_len = avail_in;
    return {};
  }

  // Goes on reading at byte `at` of the file, every byte before it taken, from the buffer
  // that would hold the byte before it.
  Status seek(std::uint64_t at) {
    const std::uint64_t last = at > anchor ? at - 1 : anchor;
    if (at >= input_at && at <= input_at + input_len) {
      next_in = input.get() + (at - input_at);
      avail_in = input_len - static_cast<std::size_t>(at - input_at);
      return {};
    }
    const std::uint64_t from = anchor + (last - anchor) / kInputSize * kInputSize;
    next_in = input.get();
    avail_in = 0;
    input_at = from;
    input_len = 0;
    input_end = false;
    while (input_len < kInputSize) {
      auto n = file.read_at(input.get() + input_len, kInputSize - input_len, from + input_len);
      if (!n) return fail(n.error().message());
      if (*n == 0) {
        input_end = true;
        break;
      }
      input_len += *n;
    }
    if (at > from + input_len) at = from + input_len;
    next_in = input.get() + (at - from);
    avail_in = input_len - static_cast<std::size_t>(at - from);
    return {};
  }

  // Whether the input goes on with another gzip member (looking no further than needed).
  Result<bool> another_member() {
    while (avail_in < 2 && !input_end)
      if (auto read = more_input(); !read) return std::unexpected(read.error());
    return gzip_magic(next_in, avail_in);
  }

  int run_inflate(z_stream& z, char* out, std::size_t room, int flush) {
    z.next_in = const_cast<Bytef*>(next_in);
    z.avail_in = static_cast<uInt>(avail_in);
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(room);
    const int r = inflate(&z, flush);
    next_in = z.next_in;
    avail_in = z.avail_in;
    return r;
  }

  // The bit of the file where `raw` stands after stopping at a block boundary or the end.
  std::uint64_t raw_bit() const { return position() * 8 - static_cast<std::uint64_t>(raw.data_type & 7); }

  // Starts `raw` at `bit` of the file with `window` as the bytes before it.
  Status start_raw(std::uint64_t bit) {
    if (!raw_open) {
      if (inflateInit2(&raw, -MAX_WBITS) != Z_OK) return fail("gzip: нет памяти");
      raw_open = true;
    } else if (inflateReset(&raw) != Z_OK) {
      return fail("gzip: нет памяти");
    }
    if (!window.empty() &&
        inflateSetDictionary(&raw, reinterpret_cast<const Bytef*>(window.data()), static_cast<uInt>(window.size())) != Z_OK)
      return fail("gzip: нет памяти");
    if (auto moved = seek(bit >> 3); !moved) return moved;
    if (const unsigned skip = static_cast<unsigned>(bit & 7); skip > 0) {
      if (avail_in == 0)
        if (auto read = more_input(); !read) return read;
      if (avail_in == 0) return fail("gzip: входные данные обрываются");
      if (inflatePrime(&raw, static_cast<int>(8 - skip), *next_in >> skip) != Z_OK) return fail("gzip: нет памяти");
      ++next_in;
      --avail_in;
    }
    raw_running = true;
    return {};
  }

  void keep_window(const char* bytes, std::size_t n) {
    if (n >= DeflateChunks::kWindow) {
      window.assign(bytes + n - DeflateChunks::kWindow, DeflateChunks::kWindow);
      return;
    }
    window.append(bytes, n);
    if (window.size() > DeflateChunks::kWindow) window.erase(0, window.size() - DeflateChunks::kWindow);
  }

  // Takes the chunk inflated ahead that begins at `bit`, when there is one and it fits the
  // window the member has; its marks get their window bytes here.
  bool enter_chunk(std::uint64_t bit) {
    if (!chunks) return false;
    auto chunk = chunks->take_at(bit);
    if (!chunk) return false;
    if (raw_running) {
      window.resize(DeflateChunks::kWindow);
      uInt n = 0;
      if (inflateGetDictionary(&raw, reinterpret_cast<Bytef*>(window.data()), &n) != Z_OK) n = 0;
      window.resize(n);
    }
    const std::size_t missing = DeflateChunks::kWindow - window.size();
    for (const auto& [at, w] : chunk->marks) {
      if (w < missing) return false;  // reaches before the member began: let the inflater say so
      chunk->out[at] = window[w - missing];
    }
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(chunk->out.data()), chunk->head);
    crc = crc32_combine(crc, chunk->tail_crc, static_cast<z_off_t>(chunk->out.size() - chunk->head));
    total += chunk->out.size();
    raw_running = false;
    drained = 0;
    drained_end_bit = chunk->end_bit;
    draining = std::move(chunk);
    return true;
  }

  std::size_t worker_count() const {
    if (sizes.workers > 0) return sizes.workers;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 2 ? std::min<std::size_t>(cores - 1, 8) : 0;
  }

  // The member's body begins at byte `at`: inflate it from there, and ahead in pieces when
  // it is long enough to pay for them.
  Status start_body(std::uint64_t at) {
    part = Part::body;
    crc = crc32_z(0L, nullptr, 0);
    total = 0;
    window.clear();
    draining.reset();
    chunks.reset();
    if (!size_of_file) {
      auto info = file.info();
      size_of_file = info ? info->size : 0;
    }
    if (const std::size_t workers = worker_count(); workers > 0 && *size_of_file > at &&
        *size_of_file - at > sizes.parallel_from)
      chunks.emplace(file, at, *size_of_file, workers, sizes.pieces);
    return start_raw(at * 8);
  }

  // The body ended at `end_bit`: the trailer follows at the next byte.
  Status begin_trailer(std::uint64_t end_bit, const Block& block) {
    chunks.reset();
    draining.reset();
    raw_running = false;
    part = Part::trailer;
    trailer_have = 0;
    crc_checked = false;
    if (auto moved = seek((end_bit + 7) >> 3); !moved) return moved;
    return trailer_step(block);  // what has arrived is checked at once, with or without room
  }

  // Takes what has arrived of the trailer and checks each field once it is whole, as the
  // inflater does: the CRC-32 first, then the length.
  Status trailer_step(const Block& block) {
    const std::size_t n = std::min<std::size_t>(8 - trailer_have, avail_in);
    std::memcpy(trailer + trailer_have, next_in, n);
    trailer_have += n;
    next_in += n;
    avail_in -= n;
    auto word = [&](std::size_t i) {
      return static_cast<std::uint32_t>(trailer[i]) | (static_cast<std::uint32_t>(trailer[i + 1]) << 8) |
             (static_cast<std::uint32_t>(trailer[i + 2]) << 16) | (static_cast<std::uint32_t>(trailer[i + 3]) << 24);
    };
    if (!crc_checked && trailer_have >= 4) {
      if (word(0) != static_cast<std::uint32_t>(crc)) return fail("gzip: incorrect data check");
      crc_checked = true;
    }
    if (trailer_have == 8) {
      if (word(4) != static_cast<std::uint32_t>(total & 0xffffffffu)) return fail("gzip: incorrect length check");
      member_ended = true;
      return {};
    }
    if (block.size < kBlockSize && avail_in == 0 && input_end) return fail("gzip: входные данные обрываются");
    return {};
  }

  // One step of a member's body into `block`.
  Status body_step(Block& block) {
    if (draining) {
      const std::size_t n = std::min(draining->out.size() - drained, kBlockSize - block.size);
      std::memcpy(block.bytes.get() + block.size, draining->out.data() + drained, n);
      block.size += n;
      drained += n;
      if (drained < draining->out.size()) return {};
      keep_window(draining->out.data(), draining->out.size());
      const bool last = draining->stream_end;
      draining.reset();
      if (last) return begin_trailer(drained_end_bit, block);
      if (block.size == kBlockSize) {
        if (auto started_raw = start_raw(drained_end_bit); !started_raw) return started_raw;
        return go_on_without_room(block);
      }
      if (enter_chunk(drained_end_bit)) return {};
      return start_raw(drained_end_bit);
    }
    if (avail_in == 0 && !input_end)
      if (auto read = more_input(); !read) return read;
    char* out = block.bytes.get() + block.size;
    const int r = run_inflate(raw, out, kBlockSize - block.size, chunks ? Z_BLOCK : Z_NO_FLUSH);
    const std::size_t made = kBlockSize - block.size - raw.avail_out;
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(out), made);
    total += made;
    block.size += made;
    if (r == Z_STREAM_END) return begin_trailer(raw_bit(), block);
    if (r == Z_BUF_ERROR) {
      // No progress: more input is needed, and there is none.
      if (avail_in == 0 && input_end) return fail("gzip: входные данные обрываются");
      return {};
    }
    if (r != Z_OK) return fail(cat("gzip: ", raw.msg != nullptr ? raw.msg : "данные повреждены"));
    if (chunks && (raw.data_type & 128)) {
      if (raw.data_type & 64) {
        // The final block ended: going on needs no room, as it would without the stops.
        const int end = run_inflate(raw, out + made, 0, Z_NO_FLUSH);
        if (end == Z_STREAM_END) return begin_trailer(raw_bit(), block);
        return fail(cat("gzip: ", raw.msg != nullptr ? raw.msg : "данные повреждены"));
      }
      if (block.size == kBlockSize) return go_on_without_room(block);
      (void)enter_chunk(raw_bit());
    }
    return {};
  }

  // The block is full at a block boundary. An inflater that does not stop at boundaries would
  // go on in the same call as far as it can without room: through blocks that give nothing,
  // to the member's end or an error. So the trailer's check or the error shows in this block,
  // as it would there.
  Status go_on_without_room(const Block& block) {
    const int r = run_inflate(raw, block.bytes.get() + block.size, 0, Z_NO_FLUSH);
    if (r == Z_STREAM_END) return begin_trailer(raw_bit(), block);
    if (r == Z_OK || r == Z_BUF_ERROR) return {};  // it needs room or input: the next block's work
    return fail(cat("gzip: ", raw.msg != nullptr ? raw.msg : "данные повреждены"));
  }

  Status fill(Block& block) {
    block.size = 0;
    if (!started) {
      auto magic = another_member();
      if (!magic) return std::unexpected(magic.error());
      started = true;
      gzip = *magic;
      if (gzip) {
        if (inflateInit2(&head, 16 + MAX_WBITS) != Z_OK) return fail("gzip: нет памяти");
        head_open = true;
      }
    }
    while (block.size < kBlockSize && !stream_done) {
      if (avail_in == 0 && !input_end)
        if (auto read = more_input(); !read) return read;
      if (!gzip) {
        const std::size_t n = std::min<std::size_t>(avail_in, kBlockSize - block.size);
        std::memcpy(block.bytes.get() + block.size, next_in, n);
        block.size += n;
        next_in += n;
        avail_in -= n;
        if (avail_in == 0 && input_end) stream_done = true;
        continue;
      }
      if (member_ended) {
        auto more = another_member();
        if (!more) return std::unexpected(more.error());
        if (!*more) {
          stream_done = true;  // what follows the last member is not ours to read
          break;
        }
        if (inflateReset(&head) != Z_OK) return fail("gzip: нет памяти");
        part = Part::header;
        member_ended = false;
      }
      if (part == Part::header) {
        const int r = run_inflate(head, block.bytes.get() + block.size, kBlockSize - block.size, Z_BLOCK);
        if (r == Z_OK && (head.data_type & 128)) {
          if (auto s = start_body(position()); !s) return s;
        } else if (r == Z_BUF_ERROR) {
          if (avail_in == 0 && input_end) return fail("gzip: входные данные обрываются");
        } else if (r != Z_OK) {
          return fail(cat("gzip: ", head.msg != nullptr ? head.msg : "данные повреждены"));
        }
        continue;
      }
      if (part == Part::trailer) {
        if (auto s = trailer_step(block); !s) return s;
        continue;
      }
      if (auto s = body_step(block); !s) return s;
    }
    return {};
  }

  // Fills the free block `slot` (with `busy` set by the caller) and queues it.
  void fill_and_queue(std::size_t slot) {
    Status filled;
    try {
      filled = fill(blocks[slot]);
    } catch (const std::bad_alloc&) {
      filled = fail("gzip: нет памяти");
    }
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

InflateAhead::InflateAhead(const platform::File& file, const Sizes& sizes)
    : state_(std::make_shared<State>(file, sizes)) {
  worker_ = std::make_unique<Worker>([state = state_] { state->run_ahead(); });
}

InflateAhead::~InflateAhead() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
  }
  worker_.reset();  // waits for a block being inflated, or runs the stopped job here
  // The pool may hold on to the finished job, and with it the state, for a while after this
  // returns: the pieces still being inflated must stop reading the file now, not then.
  state_->draining.reset();
  state_->chunks.reset();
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
