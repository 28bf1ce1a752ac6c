// BLAKE3 over eight inputs at once with AVX2.
#include "core/blake3_kernels.hpp"

#if TARVELIN_BLAKE3_X86

#include <immintrin.h>

// The kernel's own instruction set, for its functions only: the rest of the program runs on
// any x86-64, and the caller picks this kernel only when the processor has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace tarvelin::blake3::detail {
namespace {

struct Ops {
  using V = __m256i;
  static constexpr std::size_t kLanes = 8;
  static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  static V set1(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
  static V loadu(const std::uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  static void storeu(std::uint32_t* p, V x) { _mm256_storeu_si256(reinterpret_cast<V*>(p), x); }
  // Rotations by whole bytes are byte shuffles; the others are two shifts.
  template <int n>
  static V rot(V x) {
    if constexpr (n == 16) {
      return _mm256_shuffle_epi8(x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                                     2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
    } else if constexpr (n == 8) {
      return _mm256_shuffle_epi8(x, _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12,
                                                     1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
    } else {
      return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
    }
  }

  static V row(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }

  // Each half of the block (words 0-7, then 8-15) of eight rows: a 4x4 transpose inside every
  // 128-bit lane of rows 0-3 and of rows 4-7, then the lanes are paired across the two groups.
  static void load_transposed(const std::uint8_t* const* in, std::size_t offset, V m[16]) {
    #pragma GCC unroll 16
    for (int half = 0; half < 2; ++half) {
      const std::size_t at = offset + 32 * half;
      V t[2][4];
      #pragma GCC unroll 16
      for (int g = 0; g < 2; ++g) {
        V r0 = row(in[4 * g + 0] + at);
        V r1 = row(in[4 * g + 1] + at);
        V r2 = row(in[4 * g + 2] + at);
        V r3 = row(in[4 * g + 3] + at);
        V ab_lo = _mm256_unpacklo_epi32(r0, r1);
        V ab_hi = _mm256_unpackhi_epi32(r0, r1);
        V cd_lo = _mm256_unpacklo_epi32(r2, r3);
        V cd_hi = _mm256_unpackhi_epi32(r2, r3);
        t[g][0] = _mm256_unpacklo_epi64(ab_lo, cd_lo);
        t[g][1] = _mm256_unpackhi_epi64(ab_lo, cd_lo);
        t[g][2] = _mm256_unpacklo_epi64(ab_hi, cd_hi);
        t[g][3] = _mm256_unpackhi_epi64(ab_hi, cd_hi);
      }
      #pragma GCC unroll 16
      for (int k = 0; k < 4; ++k) {
        m[8 * half + k] = _mm256_permute2x128_si256(t[0][k], t[1][k], 0x20);
        m[8 * half + 4 + k] = _mm256_permute2x128_si256(t[0][k], t[1][k], 0x31);
      }
    }
  }
};

#include "core/blake3_simd.inc"

}  // namespace

void avx2_kernel(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
                 std::uint64_t counter, bool increment, std::uint8_t flags,
                 std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  run_kernel(inputs, blocks, key, counter, increment, flags, flags_start, flags_end, out);
}

}  // namespace tarvelin::blake3::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // TARVELIN_BLAKE3_X86
