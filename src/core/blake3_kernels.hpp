#pragma once
// Inside BLAKE3: the compression function and the kernels that run it over many inputs at once.
// Only src/core/blake3*.cpp and the tests use this header.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#define TARVELIN_BLAKE3_X86 1
#else
#define TARVELIN_BLAKE3_X86 0
#endif

namespace tarvelin::blake3::detail {

inline constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

enum Flag : std::uint8_t {
  kChunkStart = 1 << 0,
  kChunkEnd = 1 << 1,
  kParent = 1 << 2,
  kRoot = 1 << 3,
  kKeyedHash = 1 << 4,
  kDeriveKeyContext = 1 << 5,
  kDeriveKeyMaterial = 1 << 6,
};

// Message word order of each of the seven rounds: the identity, then the fixed permutation
// applied once more per round.
struct Schedule {
  std::uint8_t word[7][16];
};
constexpr Schedule make_schedule() {
  constexpr std::uint8_t permutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  Schedule s{};
  for (int i = 0; i < 16; ++i) s.word[0][i] = static_cast<std::uint8_t>(i);
  for (int r = 1; r < 7; ++r)
    for (int i = 0; i < 16; ++i) s.word[r][i] = s.word[r - 1][permutation[i]];
  return s;
}
inline constexpr Schedule kSchedule = make_schedule();

inline std::uint32_t load_le32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
inline void store_le32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// The compression function on one 64-byte block. `compress_cv` keeps the first half of the
// output (the new chaining value); `compress_xof` writes all 64 output bytes.
void compress_cv(std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
                 std::uint64_t counter, std::uint8_t flags);
void compress_xof(const std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
                  std::uint64_t counter, std::uint8_t flags, std::uint8_t out[64]);

// Hashes `count` inputs of `blocks` whole 64-byte blocks each, all starting from `key`, and
// writes each one's 32-byte chaining value to `out` in order. Input i uses counter
// `counter + i` when `increment` is set, else `counter`. The first block of each input gets
// `flags | flags_start`, the last `flags | flags_end`, the others `flags`. A kernel handles
// exactly `degree` inputs per call.
using KernelFn = void (*)(const std::uint8_t* const* inputs, std::size_t blocks,
                          const std::uint32_t key[8], std::uint64_t counter, bool increment,
                          std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                          std::uint8_t* out);

struct Kernel {
  std::string_view name;
  std::size_t degree;
  KernelFn run;
  bool (*supported)();
};

// Every kernel built in, widest first; the last is the portable one (degree 1).
extern const Kernel kKernels[];
extern const std::size_t kKernelCount;

void portable_kernel(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
                     std::uint64_t counter, bool increment, std::uint8_t flags,
                     std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out);
void sse41_kernel(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
                  std::uint64_t counter, bool increment, std::uint8_t flags,
                  std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out);
void avx2_kernel(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
                 std::uint64_t counter, bool increment, std::uint8_t flags,
                 std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out);
void avx512_kernel(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
                   std::uint64_t counter, bool increment, std::uint8_t flags,
                   std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out);

// Runs any number of inputs through the widest supported kernels, narrower ones for the rest.
void hash_many(const std::uint8_t* const* inputs, std::size_t count, std::size_t blocks,
               const std::uint32_t key[8], std::uint64_t counter, bool increment,
               std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
               std::uint8_t* out);

// The widest kernel `hash_many` may use; tests lower it to exercise every kernel through the
// whole hasher. Widest supported by default.
std::size_t max_degree();
void set_max_degree(std::size_t degree);

}  // namespace tarvelin::blake3::detail
