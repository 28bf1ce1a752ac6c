// BLAKE3 over sixteen inputs at once with AVX-512 (F and VL).
#include "core/blake3_kernels.hpp"

#if TARVELIN_BLAKE3_X86

#include <immintrin.h>

// The kernel's own instruction set, for its functions only: the rest of the program runs on
// any x86-64, and the caller picks this kernel only when the processor has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl")
// GCC 12 reports the deliberately undefined pass-through operand inside its own AVX-512
// intrinsics as possibly uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tarvelin::blake3::detail {
namespace {

struct Ops {
  using V = __m512i;
  static constexpr std::size_t kLanes = 16;
  static V add(V a, V b) { return _mm512_add_epi32(a, b); }
  static V xor_(V a, V b) { return _mm512_xor_si512(a, b); }
  static V set1(std::uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
  static V loadu(const std::uint32_t* p) { return _mm512_loadu_si512(p); }
  static void storeu(std::uint32_t* p, V x) { _mm512_storeu_si512(p, x); }
  template <int n>
  static V rot(V x) { return _mm512_ror_epi32(x, n); }

  // Sixteen rows of sixteen words become sixteen columns: a 4x4 transpose inside every 128-bit
  // lane of each group of four rows, then a 4x4 transpose of the 128-bit lanes across groups.
  static void load_transposed(const std::uint8_t* const* in, std::size_t offset, V m[16]) {
    V t[4][4];
    #pragma GCC unroll 16
    for (int g = 0; g < 4; ++g) {
      V r0 = _mm512_loadu_si512(in[4 * g + 0] + offset);
      V r1 = _mm512_loadu_si512(in[4 * g + 1] + offset);
      V r2 = _mm512_loadu_si512(in[4 * g + 2] + offset);
      V r3 = _mm512_loadu_si512(in[4 * g + 3] + offset);
      V ab_lo = _mm512_unpacklo_epi32(r0, r1);
      V ab_hi = _mm512_unpackhi_epi32(r0, r1);
      V cd_lo = _mm512_unpacklo_epi32(r2, r3);
      V cd_hi = _mm512_unpackhi_epi32(r2, r3);
      t[g][0] = _mm512_unpacklo_epi64(ab_lo, cd_lo);
      t[g][1] = _mm512_unpackhi_epi64(ab_lo, cd_lo);
      t[g][2] = _mm512_unpacklo_epi64(ab_hi, cd_hi);
      t[g][3] = _mm512_unpackhi_epi64(ab_hi, cd_hi);
    }
    #pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
      V u0 = _mm512_shuffle_i32x4(t[0][k], t[1][k], 0x44);
      V u1 = _mm512_shuffle_i32x4(t[2][k], t[3][k], 0x44);
      V u2 = _mm512_shuffle_i32x4(t[0][k], t[1][k], 0xEE);
      V u3 = _mm512_shuffle_i32x4(t[2][k], t[3][k], 0xEE);
      m[0 + k] = _mm512_shuffle_i32x4(u0, u1, 0x88);
      m[4 + k] = _mm512_shuffle_i32x4(u0, u1, 0xDD);
      m[8 + k] = _mm512_shuffle_i32x4(u2, u3, 0x88);
      m[12 + k] = _mm512_shuffle_i32x4(u2, u3, 0xDD);
    }
  }
};

#include "core/blake3_simd.inc"

}  // namespace

void avx512_kernel(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
                   std::uint64_t counter, bool increment, std::uint8_t flags,
                   std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  run_kernel(inputs, blocks, key, counter, increment, flags, flags_start, flags_end, out);
}

}  // namespace tarvelin::blake3::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

#endif  // TARVELIN_BLAKE3_X86
