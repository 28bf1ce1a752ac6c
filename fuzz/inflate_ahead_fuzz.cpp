// The gzip reader with its long members inflated ahead in small pieces, against the same
// reader inflating alone and against one plain zlib inflater reading in order: the same
// bytes, the same success or failure, and against the lone reader the same error text.
//
// The first byte chooses how the pieces are cut; the second whether the rest is the file as
// it is or the makings of a valid gzip file (content, deflate settings, flush points), which
// then gets damaged at chosen places, so the fuzzer reaches long valid streams with faults
// in them.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/inflate_ahead.hpp"
#include "fuzz_input.hpp"

using namespace tarvelin;

namespace {

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::size_t at = 0;
  bool empty() const { return at >= n; }
  unsigned byte() { return at < n ? p[at++] : 0; }
  unsigned word() { return byte() | (byte() << 8); }
};

// What a gzip reader hands on: every block, and the error when there was one.
struct Transcript {
  std::string bytes;
  bool ok = true;
  std::string error;
};

Transcript read_all(const platform::File& file, const files::InflateAhead::Sizes& sizes) {
  Transcript t;
  files::InflateAhead reader(file, sizes);
  for (;;) {
    auto block = reader.next();
    if (!block) {
      t.ok = false;
      t.error = block.error();
      return t;
    }
    if (block->empty()) return t;
    t.bytes.append(*block);
  }
}

// One zlib inflater from the start: members one after another while the next begins with
// the gzip magic bytes, anything else after a member ignored, input without the magic bytes
// handed on as it is.
Transcript plain_inflate(std::string_view in) {
  Transcript t;
  auto magic = [&](std::size_t at) {
    return in.size() - at >= 2 && static_cast<unsigned char>(in[at]) == 0x1f &&
           static_cast<unsigned char>(in[at + 1]) == 0x8b;
  };
  if (!magic(0)) {
    t.bytes = in;
    return t;
  }
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) std::abort();
  std::size_t at = 0;
  std::vector<unsigned char> out(64 * 1024);
  for (;;) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
    z.avail_in = static_cast<uInt>(in.size() - at);
    int r = Z_OK;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      r = inflate(&z, Z_NO_FLUSH);
      t.bytes.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (r == Z_OK);
    if (r != Z_STREAM_END) {
      t.ok = false;
      break;
    }
    at = in.size() - z.avail_in;
    if (!magic(at)) break;
    inflateReset(&z);
  }
  inflateEnd(&z);
  return t;
}

// Content that deflate turns into many blocks with copies of every reach, up to the whole
// window: runs of the fuzzer's bytes and copies of what came before.
std::string content(Reader& r, std::size_t length) {
  std::string data;
  const std::size_t seed_at = r.at;
  const std::size_t seed_n = r.n > seed_at ? r.n - seed_at : 0;
  std::uint32_t state = 0x9e3779b9u ^ r.word();
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  while (data.size() < length) {
    const std::uint32_t pick = next();
    if (data.size() > 0 && (pick & 3) != 0) {
      static constexpr std::size_t reaches[] = {1, 2, 3, 258, 4096, 32767, 32768, 32769};
      std::size_t distance = (pick & 4) ? reaches[(pick >> 3) & 7] : 1 + (pick >> 8) % 32768;
      distance = std::min(distance, data.size());
      const std::size_t len = 3 + (next() % 300);
      for (std::size_t i = 0; i < len && data.size() < length; ++i) data.push_back(data[data.size() - distance]);
    } else if (seed_n > 0) {
      const std::size_t from = (pick >> 4) % seed_n;
      const std::size_t len = std::min<std::size_t>(1 + (pick >> 20) % 64, seed_n - from);
      data.append(reinterpret_cast<const char*>(r.p + seed_at + from), len);
    } else {
      data.push_back(static_cast<char>(pick >> 24));
    }
  }
  return data;
}

// One gzip member of `data`, with deflate settings and flush points read from `r`.
std::string member(Reader& r, const std::string& data) {
  static constexpr int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const int level = static_cast<int>(r.byte() % 10);
  const int mem_level = 1 + static_cast<int>(r.byte() % 9);  // small: many short blocks
  const int strategy = strategies[r.byte() % 5];
  const unsigned flushes = r.byte() % 8;
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, mem_level, strategy) != Z_OK) std::abort();
  std::string out;
  std::vector<unsigned char> buffer(64 * 1024);
  std::size_t at = 0;
  auto pump = [&](std::size_t until, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    z.avail_in = static_cast<uInt>(until - at);
    int ret = Z_OK;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      ret = deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
    at = until;
  };
  for (unsigned i = 0; i < flushes && at < data.size(); ++i) {
    static constexpr int kinds[] = {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH};
    const std::size_t until = std::min(data.size(), at + r.word() * 4);
    pump(until, kinds[r.byte() % 4]);
  }
  pump(data.size(), Z_FINISH);
  deflateEnd(&z);
  return out;
}

// Flips bits, cuts, or adds bytes at places read from `r`.
void damage(Reader& r, std::string& file) {
  const unsigned count = r.byte() % 4;
  for (unsigned i = 0; i < count && !file.empty(); ++i) {
    const unsigned kind = r.byte() % 4;
    const std::size_t at = (static_cast<std::size_t>(r.word()) << 8 | r.byte()) % file.size();
    if (kind == 0 || kind == 1) {
      file[at] = static_cast<char>(file[at] ^ (1u << (r.byte() & 7)));
    } else if (kind == 2) {
      file.resize(at);
    } else {
      file.insert(at, 1 + r.byte() % 8, static_cast<char>(r.byte()));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  files::InflateAhead::Sizes pieces;
  const unsigned cut = r.byte();
  pieces.pieces.chunk = 512u << (cut & 3);              // 512 B .. 4 KiB
  pieces.pieces.search_slack = 64u << ((cut >> 2) & 3);  // 64 B .. 512 B
  pieces.pieces.max_out = (cut & 0x10) ? 16 * 1024 : 1u << 20;
  pieces.parallel_from = 2 * pieces.pieces.chunk;
  pieces.workers = 1 + ((cut >> 5) & 3);

  std::string file;
  if (r.byte() & 1) {
    const std::size_t members = 1 + r.byte() % 3;
    std::string tail;
    for (std::size_t m = 0; m < members; ++m) {
      const std::size_t length = static_cast<std::size_t>(r.word()) * 4;  // up to 256 KiB
      const std::string body = content(r, length);
      file += member(r, body);
    }
    if (r.byte() & 1) file += "trailing bytes";
    damage(r, file);
  } else {
    file.assign(reinterpret_cast<const char*>(data + r.at), size - r.at);
  }

  static fuzz::Scratch scratch;
  const auto path = scratch.fresh_input("stream.gz", file);
  auto opened = platform::open_file(path);
  if (!opened) std::abort();

  files::InflateAhead::Sizes alone;
  alone.parallel_from = ~std::uint64_t{0};
  const Transcript ahead = read_all(*opened, pieces);
  const Transcript single = read_all(*opened, alone);
  const Transcript plain = plain_inflate(file);

  // Against the lone reader: exactly the same blocks and error.
  if (ahead.ok != single.ok || ahead.bytes != single.bytes || ahead.error != single.error) std::abort();
  // Against zlib: the same outcome, and on a failure no byte zlib did not give before it.
  if (ahead.ok != plain.ok) std::abort();
  if (ahead.ok ? ahead.bytes != plain.bytes : plain.bytes.compare(0, ahead.bytes.size(), ahead.bytes) != 0)
    std::abort();
  return 0;
}
