// The BLAKE3 compression function in plain C++, the one-input kernel, and the choice of kernel.
#include "core/blake3_kernels.hpp"

#include <atomic>

namespace tarvelin::blake3::detail {
namespace {

// `n` must stay between 1 and 31, since a shift by 32 is undefined; `g` passes 16, 12, 8 and 7.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes message words `x` and `y` into four state words in place. Each statement reads what the
// one before it wrote, so their order is part of the result.
inline void g(std::uint32_t* v, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + y;
  v[d] = rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 7);
}

// Leaves the full 16-word state after the seven rounds, before the output feed-forward.
void run_rounds(std::uint32_t v[16], const std::uint32_t cv[8], const std::uint8_t block[64],
                std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
  for (int i = 0; i < 8; ++i) v[i] = cv[i];
  for (int i = 0; i < 4; ++i) v[8 + i] = kIv[i];
  // The 64-bit counter takes two state words, low half first: 2^32 + 5 gives `v[12]` = 5 and
  // `v[13]` = 1.
  v[12] = static_cast<std::uint32_t>(counter);
  v[13] = static_cast<std::uint32_t>(counter >> 32);
  v[14] = block_len;
  v[15] = flags;
  // Seen as a 4x4 grid, the state is mixed by columns in the first four calls and by diagonals in
  // the last four. Calls within a group touch separate words, but the diagonals need the finished
  // columns. In round 1 the schedule row starts 2, 6, so the first call takes `m[2]` and `m[6]`.
  for (int r = 0; r < 7; ++r) {
    const std::uint8_t* s = kSchedule.word[r];
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
}

bool always() { return true; }
#if TARVELIN_BLAKE3_X86
// The processor model may be asked before the run-time library's own start-up has filled it in
// (a hash computed by a static initialiser), hence the explicit initialisation.
bool has_sse41() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1");
}
bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
bool has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}
#endif

// Which kernels this processor runs, asked once.
const bool* supported_kernels() {
  // Filled on the first call, thread-safely, so a hash run by a static initialiser also finds it
  // ready.
  static const auto table = [] {
    struct Table {
      // Must have at least `kKernelCount` slots; the kernel table has four entries on x86 and one
      // elsewhere.
      bool ok[8] = {};
    } t;
    for (std::size_t i = 0; i < kKernelCount; ++i) t.ok[i] = kKernels[i].supported();
    return t;
  }();
  return table.ok;
}

// Takes the first supported entry, which is the widest only because `kKernels` is sorted by
// falling degree.
std::size_t widest_supported() {
  for (std::size_t i = 0; i < kKernelCount; ++i)
    if (supported_kernels()[i]) return kKernels[i].degree;
  return 1;
}

std::atomic<std::size_t>& degree_limit() {
  static std::atomic<std::size_t> limit{widest_supported()};
  return limit;
}

}  // namespace

void compress_cv(std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
                 std::uint64_t counter, std::uint8_t flags) {
  std::uint32_t v[16];
  run_rounds(v, cv, block, block_len, counter, flags);
  // `cv` is input and output at once; `run_rounds` has already copied it into `v`, so overwriting
  // it here is fine.
  for (int i = 0; i < 8; ++i) cv[i] = v[i] ^ v[i + 8];
}

void compress_xof(const std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
                  std::uint64_t counter, std::uint8_t flags, std::uint8_t out[64]) {
  std::uint32_t v[16];
  run_rounds(v, cv, block, block_len, counter, flags);
  for (int i = 0; i < 8; ++i) {
    store_le32(out + 4 * i, v[i] ^ v[i + 8]);
    // The second half folds in the input `cv`, still read after `out` has been partly written, so
    // the two must not overlap.
    store_le32(out + 32 + 4 * i, v[i + 8] ^ cv[i]);
  }
}

// Reads only `inputs[0]` and ignores the increment flag: a single input uses `counter` itself, and
// `hash_many` advances it between calls.
void portable_kernel(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
                     std::uint64_t counter, bool, std::uint8_t flags, std::uint8_t flags_start,
                     std::uint8_t flags_end, std::uint8_t* out) {
  std::uint32_t cv[8];
  for (int i = 0; i < 8; ++i) cv[i] = key[i];
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint8_t f = flags;
    // With a single block both tests hold, and it carries the start and end flags together.
    if (b == 0) f |= flags_start;
    if (b + 1 == blocks) f |= flags_end;
    compress_cv(cv, inputs[0] + 64 * b, 64, counter, f);
  }
  for (int i = 0; i < 8; ++i) store_le32(out + 4 * i, cv[i]);
}

const Kernel kKernels[] = {
#if TARVELIN_BLAKE3_X86
    {"avx512", 16, avx512_kernel, has_avx512},
    {"avx2", 8, avx2_kernel, has_avx2},
    {"sse41", 4, sse41_kernel, has_sse41},
#endif
    {"portable", 1, portable_kernel, always},
};
const std::size_t kKernelCount = sizeof(kKernels) / sizeof(kKernels[0]);

std::size_t max_degree() { return degree_limit().load(std::memory_order_relaxed); }

// Caps the request at what the processor supports. A value between two degrees selects the
// narrower: 5 allows the four-input kernel but not the eight-input one.
void set_max_degree(std::size_t degree) {
  std::size_t widest = widest_supported();
  degree_limit().store(degree < widest ? degree : widest, std::memory_order_relaxed);
}

void hash_many(const std::uint8_t* const* inputs, std::size_t count, std::size_t blocks,
               const std::uint32_t key[8], std::uint64_t counter, bool increment,
               std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
               std::uint8_t* out) {
  const std::size_t limit = max_degree();
  // Each kernel takes as many full batches as fit and leaves the remainder to narrower ones. With
  // every kernel allowed, 23 inputs split into 16, then 4 (7 is too few for eight lanes), then 3
  // single runs; a counter starting at 100 with `increment` set reaches 116 and 120 at those
  // switches.
  for (std::size_t k = 0; k < kKernelCount && count > 0; ++k) {
    const Kernel& kernel = kKernels[k];
    if (kernel.degree > limit || !supported_kernels()[k]) continue;
    while (count >= kernel.degree) {
      kernel.run(inputs, blocks, key, counter, increment, flags, flags_start, flags_end, out);
      inputs += kernel.degree;
      count -= kernel.degree;
      out += 32 * kernel.degree;
      if (increment) counter += kernel.degree;
    }
  }
}

}  // namespace tarvelin::blake3::detail
