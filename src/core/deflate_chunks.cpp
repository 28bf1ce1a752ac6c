#include "core/deflate_chunks.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

#include "core/blocking.hpp"

namespace tarvelin::files {

namespace {

constexpr std::size_t kPiece = 1 << 20;          // compressed bytes read at a time
constexpr std::size_t kStep = 64 * 1024;         // output per inflate call
constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

enum class Phase { open, searching, decoding, done, failed, dropped };

// The two made-up windows: a copy out of the window reads back as its index, the low byte in
// the first and the high seven bits in the second, the second's top bit chosen so that the two
// never agree; a literal byte reads the same in both.
struct Windows {
  unsigned char a[DeflateChunks::kWindow];
  unsigned char b[DeflateChunks::kWindow];
  Windows() {
    for (std::size_t w = 0; w < DeflateChunks::kWindow; ++w) {
      a[w] = static_cast<unsigned char>(w & 0xff);
      const auto high = static_cast<unsigned char>(w >> 8);
      b[w] = static_cast<unsigned char>(0x80 | high) != a[w] ? static_cast<unsigned char>(0x80 | high) : high;
    }
  }
};

const Windows& windows() {
  static const Windows w;
  return w;
}

// The 57 or more bits from bit `pos` of `data`, lowest first; zeros past its end.
std::uint64_t bits_at(const unsigned char* data, std::size_t size, std::uint64_t pos) {
  const std::size_t byte = static_cast<std::size_t>(pos >> 3);
  std::uint64_t v = 0;
  if (byte + 8 <= size) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&v, data + byte, 8);
    } else {
      for (int i = 7; i >= 0; --i) v = (v << 8) | data[byte + static_cast<std::size_t>(i)];
    }
  } else {
    for (std::size_t i = size; i-- > byte;) v = (v << 8) | data[i];
  }
  return v >> (pos & 7);
}

// Whether a non-final block with its own Huffman tables could begin at bit `pos`: its header
// fields in range and its code-length code complete, as the inflater requires.
bool could_begin_block(const unsigned char* data, std::size_t size, std::uint64_t pos) {
  if (((pos >> 3) + 10) > size) return false;
  const std::uint64_t head = bits_at(data, size, pos);
  if ((head & 7) != 4) return false;  // not final, type 2
  if (((head >> 3) & 31) > 29 || ((head >> 8) & 31) > 29) return false;
  const unsigned lengths = static_cast<unsigned>((head >> 13) & 15) + 4;
  const std::uint64_t codes = bits_at(data, size, pos + 17);  // 57 bits: all 19 lengths
  unsigned count[8] = {};
  for (unsigned i = 0; i < lengths; ++i) ++count[(codes >> (3 * i)) & 7];
  int left = 1;
  bool any = false;
  for (unsigned len = 1; len <= 7; ++len) {
    left <<= 1;
    left -= static_cast<int>(count[len]);
    if (left < 0) return false;
    if (count[len]) any = true;
  }
  return any && left == 0;
}

struct Raw {
  z_stream z{};
  bool open = false;
  Raw() = default;
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  ~Raw() { close(); }
  void close() {
    if (open) inflateEnd(&z);
    open = false;
  }
  // Ready to inflate from bit `skip` (0..7) of `first`, the bytes after it following.
  bool start(const unsigned char* window, unsigned char first, unsigned skip) {
    if (!open) {
      if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
      open = true;
    } else if (inflateReset(&z) != Z_OK) {
      return false;
    }
    if (inflateSetDictionary(&z, window, DeflateChunks::kWindow) != Z_OK) return false;
    if (skip > 0 && inflatePrime(&z, static_cast<int>(8 - skip), first >> skip) != Z_OK) return false;
    return true;
  }
};

}  // namespace

struct DeflateChunks::State {
  struct Slot {
    std::uint64_t nominal_bit = 0;
    std::uint64_t limit_bit = kNoLimit;  // the next chunk's nominal start
    Phase phase = Phase::open;
    std::optional<std::uint64_t> start_bit;
    Chunk chunk;
  };

  const platform::File& file;
  std::uint64_t file_size;
  // A piece that inflates to more than `sizes.max_out` is left to the reader, which streams
  // it: a stream that expands without measure must not be held in memory.
  Sizes sizes;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Slot> slots;
  std::size_t next_claim = 0;
  std::size_t front = 0;  // the first chunk the reader has not passed
  std::size_t ahead;      // chunks taken at most beyond `front`
  std::atomic<bool> stopping{false};

  State(const platform::File& f, std::uint64_t first_byte, std::uint64_t size, std::size_t workers, const Sizes& cut)
      : file(f), file_size(size), sizes(cut), ahead(workers + 2) {
    for (std::uint64_t at = first_byte + sizes.chunk; at + sizes.search_slack < size; at += sizes.chunk) {
      Slot s;
      s.nominal_bit = at * 8;
      if (!slots.empty()) slots.back().limit_bit = s.nominal_bit;
      slots.push_back(std::move(s));
    }
  }

  bool dropped(std::size_t k) {
    if (stopping.load(std::memory_order_relaxed)) return true;
    std::lock_guard lock(mutex);
    return slots[k].phase == Phase::dropped;
  }

  void finish(std::size_t k, Phase phase, Chunk chunk = {}) {
    std::lock_guard lock(mutex);
    if (slots[k].phase != Phase::dropped) {
      slots[k].phase = phase;
      if (phase == Phase::done) slots[k].chunk = std::move(chunk);
    }
    changed.notify_all();
  }

  void found_start(std::size_t k, std::optional<std::uint64_t> bit) {
    std::lock_guard lock(mutex);
    if (slots[k].phase != Phase::dropped) {
      slots[k].start_bit = bit;
      slots[k].phase = bit ? Phase::decoding : Phase::failed;
    }
    changed.notify_all();
  }

  void run() {
    for (;;) {
      std::size_t k = 0;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
          return stopping.load() || next_claim >= slots.size() || next_claim < front + ahead;
        });
        if (stopping.load() || next_claim >= slots.size()) return;
        k = next_claim++;
        if (slots[k].phase != Phase::open) continue;  // the reader passed it untaken
        slots[k].phase = Phase::searching;
      }
      try {
        inflate_chunk(k);
      } catch (...) {
        finish(k, Phase::failed);  // out of memory: the reader inflates this stretch itself
      }
    }
  }

  // Reads `size` bytes at `offset` (fewer at the end of the file); false on a read error.
  bool read_piece(std::uint64_t offset, std::vector<unsigned char>& into, std::size_t size) {
    into.resize(size);
    std::size_t got = 0;
    while (got < size) {
      auto n = file.read_at(into.data() + got, size - got, offset + got);
      if (!n) return false;
      if (*n == 0) break;
      got += *n;
    }
    into.resize(got);
    return true;
  }

  // Whether a non-final block with its own tables begins at `bit` of the file.
  bool dynamic_block_at(std::uint64_t bit) {
    unsigned char bytes[2] = {};
    auto n = file.read_at(bytes, 2, bit >> 3);
    if (!n || *n == 0) return false;
    const unsigned v = (static_cast<unsigned>(bytes[0]) | (static_cast<unsigned>(bytes[1]) << 8)) >> (bit & 7);
    if (*n < 2 && (bit & 7) > 5) return false;
    return (v & 7u) == 4u;
  }

  void inflate_chunk(std::size_t k) {
    const std::uint64_t nominal = slots[k].nominal_bit;
    const std::uint64_t limit = slots[k].limit_bit;
    const std::uint64_t base = nominal >> 3;
    std::vector<unsigned char> search;
    const std::uint64_t want = (limit == kNoLimit ? file_size - base : (limit >> 3) - base) + sizes.search_slack;
    if (!read_piece(base, search, static_cast<std::size_t>(std::min<std::uint64_t>(want, file_size - base)))) {
      found_start(k, std::nullopt);
      return;
    }
    const std::uint64_t search_end_bit = std::min<std::uint64_t>(limit == kNoLimit ? kNoLimit : limit,
                                                                 (base + search.size()) * 8);
    for (std::uint64_t bit = nominal; bit < search_end_bit; ++bit) {
      if ((bit & 0xffff) == 0 && dropped(k)) return;
      if (!could_begin_block(search.data(), search.size(), bit - base * 8)) continue;
      const auto outcome = inflate_from(k, search, base, bit);
      if (outcome == Outcome::false_start) continue;
      return;
    }
    found_start(k, std::nullopt);
  }

  enum class Outcome { false_start, finished };

  // Inflates chunk `k` from `bit`. A failure before the first block ends is a false start.
  Outcome inflate_from(std::size_t k, const std::vector<unsigned char>& search, std::uint64_t base, std::uint64_t bit) {
    const Windows& w = windows();
    const std::uint64_t limit = slots[k].limit_bit;
    Raw streams[2];
    const std::size_t first = static_cast<std::size_t>((bit >> 3) - base);
    const unsigned skip = static_cast<unsigned>(bit & 7);
    const unsigned char* dicts[2] = {w.a, w.b};
    for (int i = 0; i < 2; ++i) {
      if (!streams[i].start(dicts[i], search[first], skip)) return Outcome::false_start;
    }
    // Input: the rest of the search bytes, then pieces read behind them.
    std::vector<unsigned char> piece;
    const unsigned char* in = search.data() + first + (skip ? 1 : 0);
    std::size_t in_size = search.size() - first - (skip ? 1 : 0);
    std::uint64_t in_offset = base + first + (skip ? 1 : 0);  // file offset of `in`
    std::uint64_t next_read = base + search.size();
    for (auto& s : streams) {
      s.z.next_in = const_cast<Bytef*>(in);
      s.z.avail_in = static_cast<uInt>(in_size);
    }

    Chunk chunk;
    chunk.start_bit = bit;
    std::vector<unsigned char> side_b(kStep);
    int active = 2;
    bool past_first_block = false;
    std::size_t last_mark_end = 0;  // one past the last output byte known to hold a mark

    for (;;) {
      if (dropped(k)) return Outcome::finished;
      if (streams[0].z.avail_in == 0) {
        if (!read_piece(next_read, piece, kPiece) || piece.empty()) {
          if (!past_first_block) return Outcome::false_start;
          finish(k, Phase::failed);
          return Outcome::finished;
        }
        in = piece.data();
        in_offset = next_read;
        next_read += piece.size();
        for (int i = 0; i < active; ++i) {
          streams[i].z.next_in = piece.data();
          streams[i].z.avail_in = static_cast<uInt>(piece.size());
        }
      }
      const std::size_t pos = chunk.out.size();
      if (pos > sizes.max_out) {
        if (!past_first_block) return Outcome::false_start;
        finish(k, Phase::failed);
        return Outcome::finished;
      }
      chunk.out.resize(pos + kStep);
      unsigned char* outs[2] = {reinterpret_cast<unsigned char*>(chunk.out.data() + pos), side_b.data()};
      int results[2] = {};
      for (int i = 0; i < active; ++i) {
        streams[i].z.next_out = outs[i];
        streams[i].z.avail_out = static_cast<uInt>(kStep);
        results[i] = inflate(&streams[i].z, Z_BLOCK);
      }
      const std::size_t made = kStep - streams[0].z.avail_out;
      chunk.out.resize(pos + made);
      for (int i = 1; i < active; ++i) {
        if (results[i] != results[0] || streams[i].z.avail_out != streams[0].z.avail_out ||
            streams[i].z.avail_in != streams[0].z.avail_in || streams[i].z.data_type != streams[0].z.data_type) {
          if (!past_first_block) return Outcome::false_start;
          finish(k, Phase::failed);
          return Outcome::finished;
        }
      }
      const int r = results[0];
      if (r != Z_OK && r != Z_STREAM_END && !(r == Z_BUF_ERROR && streams[0].z.avail_in == 0)) {
        if (!past_first_block) return Outcome::false_start;
        finish(k, Phase::failed);
        return Outcome::finished;
      }
      if (active == 2) {
        for (std::size_t i = 0; i < made; ++i) {
          const unsigned char a = outs[0][i], b = outs[1][i];
          if (a == b) continue;
          chunk.marks.emplace_back(static_cast<std::uint32_t>(pos + i),
                                   static_cast<std::uint16_t>(a | ((b & 0x7f) << 8)));
          last_mark_end = pos + i + 1;
        }
        if (chunk.out.size() - last_mark_end >= kWindow) {
          // Nothing from here on can reach back into the unknown window.
          streams[1].close();
          active = 1;
          chunk.head = chunk.out.size();
        }
      }
      const std::uint64_t at_bit =
          (in_offset + static_cast<std::uint64_t>(streams[0].z.next_in - in)) * 8 - static_cast<std::uint64_t>(streams[0].z.data_type & 7);
      if (r == Z_STREAM_END) {
        if (!past_first_block) return Outcome::false_start;  // a lone final block is no chunk
        chunk.end_bit = at_bit;
        chunk.stream_end = true;
        break;
      }
      // A stop after the final block is no boundary: the next call ends the stream.
      if ((streams[0].z.data_type & 128) && !(streams[0].z.data_type & 64) && r == Z_OK) {
        if (!past_first_block) {
          past_first_block = true;
          chunk.out.reserve(static_cast<std::size_t>(sizes.chunk * 3));
          found_start(k, bit);
        }
        if (limit != kNoLimit && at_bit >= limit && dynamic_block_at(at_bit)) {
          chunk.end_bit = at_bit;
          break;
        }
      }
    }
    if (active == 2) chunk.head = chunk.out.size();
    chunk.tail_crc = crc32_z(0L, reinterpret_cast<const Bytef*>(chunk.out.data() + chunk.head), chunk.out.size() - chunk.head);
    finish(k, Phase::done, std::move(chunk));
    return Outcome::finished;
  }

  std::optional<Chunk> take_at(std::uint64_t bit) {
    std::unique_lock lock(mutex);
    for (;;) {
      if (front >= slots.size()) return std::nullopt;
      Slot& s = slots[front];
      if (s.nominal_bit > bit) return std::nullopt;
      if (s.phase == Phase::open || s.phase == Phase::failed || s.phase == Phase::dropped) {
        s.phase = Phase::dropped;
        ++front;
        changed.notify_all();
        continue;
      }
      if (s.phase == Phase::searching) {
        if (s.limit_bit <= bit) {
          // Whatever the search finds lies before `bit`: no need to wait for it.
          s.phase = Phase::dropped;
          ++front;
          changed.notify_all();
          continue;
        }
        changed.wait(lock);
        continue;
      }
      // decoding or done: the start is known
      if (*s.start_bit < bit) {
        s.phase = Phase::dropped;
        s.chunk = {};
        ++front;
        changed.notify_all();
        continue;
      }
      if (*s.start_bit > bit) return std::nullopt;
      if (s.phase == Phase::decoding) {
        changed.wait(lock);
        continue;
      }
      Chunk out = std::move(s.chunk);
      s.phase = Phase::dropped;
      ++front;
      changed.notify_all();
      return out;
    }
  }
};

struct DeflateChunks::Workers {
  std::vector<std::unique_ptr<runtime::Background>> jobs;
};

DeflateChunks::DeflateChunks(const platform::File& file, std::uint64_t first_byte, std::uint64_t file_size,
                             std::size_t workers, const Sizes& sizes)
    : state_(std::make_shared<State>(file, first_byte, file_size, workers, sizes)), workers_(std::make_unique<Workers>()) {
  const std::size_t n = std::min(workers, state_->slots.size());
  try {
    workers_->jobs.reserve(n);  // a job dropped by a failed push_back would run here, unstopped
    for (std::size_t i = 0; i < n; ++i)
      workers_->jobs.push_back(std::make_unique<runtime::Background>([state = state_] { state->run(); }));
  } catch (...) {
    // The jobs already started would wait for a reader that never comes.
    stop();
    throw;
  }
}

void DeflateChunks::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
  }
  workers_.reset();
}

DeflateChunks::~DeflateChunks() { stop(); }

std::optional<DeflateChunks::Chunk> DeflateChunks::take_at(std::uint64_t bit) { return state_->take_at(bit); }

}  // namespace tarvelin::files
