// BLAKE3 over four inputs at once with SSE4.1.
#include "core/blake3_kernels.hpp"

#if TARVELIN_BLAKE3_X86

#include <immintrin.h>

// The kernel's own instruction set, for its functions only: the rest of the program runs on
// any x86-64, and the caller picks this kernel only when the processor has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1")
#endif

namespace tarvelin::blake3::detail {
namespace {

struct Ops {
  using V = __m128i;
  static constexpr std::size_t kLanes = 4;
  static V add(V a, V b) { return _mm_add_epi32(a, b); }
  static V xor_(V a, V b) { return _mm_xor_si128(a, b); }
  static V set1(std::uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
  static V loadu(const std::uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static void storeu(std::uint32_t* p, V x) { _mm_storeu_si128(reinterpret_cast<V*>(p), x); }
  // Rotations by whole bytes are byte shuffles; the others are two shifts.
  template <int n>
  static V rot(V x) {
    if constexpr (n == 16) {
      return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
    } else if constexpr (n == 8) {
      return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
    } else {
      return _mm_or_si128(_mm_srli_epi32(x, n), _mm_slli_epi32(x, 32 - n));
    }
  }

  // Each quarter of the block (four words) of the four rows is one 4x4 transpose.
  static void load_transposed(const std::uint8_t* const* in, std::size_t offset, V m[16]) {
    #pragma GCC unroll 16
    for (int q = 0; q < 4; ++q) {
      const std::size_t at = offset + 16 * q;
      V r0 = _mm_loadu_si128(reinterpret_cast<const V*>(in[0] + at));
      V r1 = _mm_loadu_si128(reinterpret_cast<const V*>(in[1] + at));
      V r2 = _mm_loadu_si128(reinterpret_cast<const V*>(in[2] + at));
      V r3 = _mm_loadu_si128(reinterpret_cast<const V*>(in[3] + at));
      V ab_lo = _mm_unpacklo_epi32(r0, r1);
      V ab_hi = _mm_unpackhi_epi32(r0, r1);
      V cd_lo = _mm_unpacklo_epi32(r2, r3);
      V cd_hi = _mm_unpackhi_epi32(r2, r3);
      m[4 * q + 0] = _mm_unpacklo_epi64(ab_lo, cd_lo);
      m[4 * q + 1] = _mm_unpackhi_epi64(ab_lo, cd_lo);
      m[4 * q + 2] = _mm_unpacklo_epi64(ab_hi, cd_hi);
      m[4 * q + 3] = _mm_unpackhi_epi64(ab_hi, cd_hi);
    }
  }
};

#include "core/blake3_simd.inc"

}  // namespace

void sse41_kernel(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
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
