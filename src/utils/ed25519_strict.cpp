#include "utils/ed25519_strict.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <optional>

namespace tarvelin::ed25519 {
namespace {

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;

Bn bn() { return Bn(BN_new()); }

Bn bn_from_dec(const char* text) {
  BIGNUM* n = nullptr;
  BN_dec2bn(&n, text);
  return Bn(n);
}

// The curve's constants, made once; afterwards only read, which is safe from any thread.
struct Curve {
  Bn p;         // 2^255 - 19
  Bn d;         // -121665 / 121666 mod p
  Bn sqrt_m1;   // 2^((p-1)/4) mod p, a square root of -1
  Bn sqrt_exp;  // (p-5)/8, the exponent of the square-root candidate

  Curve() {
    BnCtx ctx(BN_CTX_new());
    p = bn_from_dec("57896044618658097711785492504343953926634992332820282019728792003956564819949");
    Bn num = bn_from_dec("121665");
    Bn den = bn_from_dec("121666");
    Bn inv(BN_mod_inverse(nullptr, den.get(), p.get(), ctx.get()));
    d = bn();
    BN_mod_mul(d.get(), num.get(), inv.get(), p.get(), ctx.get());
    BN_sub(d.get(), p.get(), d.get());

    Bn exp = bn();
    BN_sub(exp.get(), p.get(), BN_value_one());
    BN_rshift(exp.get(), exp.get(), 2);
    Bn two = bn_from_dec("2");
    sqrt_m1 = bn();
    BN_mod_exp(sqrt_m1.get(), two.get(), exp.get(), p.get(), ctx.get());

    sqrt_exp = bn();
    Bn five = bn_from_dec("5");
    BN_sub(sqrt_exp.get(), p.get(), five.get());
    BN_rshift(sqrt_exp.get(), sqrt_exp.get(), 3);
  }
};

const Curve& curve() {
  static const Curve instance;
  return instance;
}

// A point in projective coordinates (X : Y : Z), x = X/Z, y = Y/Z.
struct Point {
  Bn x;
  Bn y;
  Bn z;
};

// Point decoding as RFC 8032 section 5.1.3 describes it, refusing y >= p and a "negative" zero x.
std::optional<Point> decode_point(std::span<const std::uint8_t, 32> encoding, BN_CTX* ctx) {
  const Curve& c = curve();
  const BIGNUM* p = c.p.get();
  std::array<std::uint8_t, 32> bytes;
  std::copy(encoding.begin(), encoding.end(), bytes.begin());
  const bool x_odd = (bytes[31] & 0x80) != 0;
  bytes[31] &= 0x7f;

  Point pt{bn(), Bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)), bn()};
  if (BN_cmp(pt.y.get(), p) >= 0) return std::nullopt;
  BN_one(pt.z.get());

  // x^2 = u / v with u = y^2 - 1, v = d y^2 + 1; candidate x = u v^3 (u v^7)^((p-5)/8).
  Bn y2 = bn(), u = bn(), v = bn(), v3 = bn(), t = bn(), vx2 = bn(), neg_u = bn();
  BN_mod_sqr(y2.get(), pt.y.get(), p, ctx);
  BN_mod_sub(u.get(), y2.get(), BN_value_one(), p, ctx);
  BN_mod_mul(v.get(), c.d.get(), y2.get(), p, ctx);
  BN_mod_add(v.get(), v.get(), BN_value_one(), p, ctx);
  BN_mod_sqr(v3.get(), v.get(), p, ctx);
  BN_mod_mul(v3.get(), v3.get(), v.get(), p, ctx);       // v^3
  BN_mod_sqr(t.get(), v3.get(), p, ctx);
  BN_mod_mul(t.get(), t.get(), v.get(), p, ctx);         // v^7
  BN_mod_mul(t.get(), t.get(), u.get(), p, ctx);         // u v^7
  BN_mod_exp(t.get(), t.get(), c.sqrt_exp.get(), p, ctx);
  BN_mod_mul(pt.x.get(), u.get(), v3.get(), p, ctx);
  BN_mod_mul(pt.x.get(), pt.x.get(), t.get(), p, ctx);

  BN_mod_sqr(vx2.get(), pt.x.get(), p, ctx);
  BN_mod_mul(vx2.get(), vx2.get(), v.get(), p, ctx);
  BN_mod_sub(neg_u.get(), p, u.get(), p, ctx);
  if (BN_cmp(vx2.get(), u.get()) != 0) {
    if (BN_cmp(vx2.get(), neg_u.get()) != 0) return std::nullopt;  // no square root: off the curve
    BN_mod_mul(pt.x.get(), pt.x.get(), c.sqrt_m1.get(), p, ctx);
  }
  if (BN_is_zero(pt.x.get())) {
    if (x_odd) return std::nullopt;
  } else if ((BN_is_odd(pt.x.get()) != 0) != x_odd) {
    BN_sub(pt.x.get(), p, pt.x.get());
  }
  return pt;
}

// Projective doubling on -x^2 + y^2 = 1 + d x^2 y^2 (complete on this curve, no inversion):
// B = (X+Y)^2, C = X^2, D = Y^2, E = -C, F = E+D, H = Z^2, J = F-2H,
// X' = (B-C-D) J, Y' = F (E-D), Z' = F J.
void double_point(Point& pt, BN_CTX* ctx) {
  const BIGNUM* p = curve().p.get();
  Bn b = bn(), cc = bn(), dd = bn(), e = bn(), f = bn(), h = bn(), j = bn();
  BN_mod_add(b.get(), pt.x.get(), pt.y.get(), p, ctx);
  BN_mod_sqr(b.get(), b.get(), p, ctx);
  BN_mod_sqr(cc.get(), pt.x.get(), p, ctx);
  BN_mod_sqr(dd.get(), pt.y.get(), p, ctx);
  BN_mod_sub(e.get(), p, cc.get(), p, ctx);
  BN_mod_add(f.get(), e.get(), dd.get(), p, ctx);
  BN_mod_sqr(h.get(), pt.z.get(), p, ctx);
  BN_mod_sub(j.get(), f.get(), h.get(), p, ctx);
  BN_mod_sub(j.get(), j.get(), h.get(), p, ctx);

  BN_mod_sub(b.get(), b.get(), cc.get(), p, ctx);
  BN_mod_sub(b.get(), b.get(), dd.get(), p, ctx);
  BN_mod_mul(pt.x.get(), b.get(), j.get(), p, ctx);
  BN_mod_sub(e.get(), e.get(), dd.get(), p, ctx);
  BN_mod_mul(pt.y.get(), f.get(), e.get(), p, ctx);
  BN_mod_mul(pt.z.get(), f.get(), j.get(), p, ctx);
}

// The order divides 8 exactly when 8P is the identity (0 : Z : Z).
bool small_order(Point pt, BN_CTX* ctx) {
  for (int i = 0; i < 3; ++i) double_point(pt, ctx);
  return BN_is_zero(pt.x.get()) && BN_cmp(pt.y.get(), pt.z.get()) == 0;
}

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

bool library_verify(std::span<const std::uint8_t, 32> public_key, std::string_view message,
                    std::span<const std::uint8_t, 64> signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(md.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

bool is_canonical_scalar(std::span<const std::uint8_t, 32> scalar) {
  for (std::size_t i = 32; i-- > 0;) {
    if (scalar[i] != kGroupOrder[i]) return scalar[i] < kGroupOrder[i];
  }
  return false;  // equal to L
}

bool is_curve_point(std::span<const std::uint8_t, 32> encoding) {
  BnCtx ctx(BN_CTX_new());
  return ctx && decode_point(encoding, ctx.get()).has_value();
}

bool is_small_order_point(std::span<const std::uint8_t, 32> encoding) {
  BnCtx ctx(BN_CTX_new());
  if (!ctx) return false;
  auto pt = decode_point(encoding, ctx.get());
  return pt && small_order(std::move(*pt), ctx.get());
}

bool verify_strict(std::span<const std::uint8_t, 32> public_key, std::string_view message,
                   std::span<const std::uint8_t, 64> signature) {
  if (!is_canonical_scalar(signature.subspan<32, 32>())) return false;
  BnCtx ctx(BN_CTX_new());
  if (!ctx) return false;
  auto key_point = decode_point(public_key, ctx.get());
  if (!key_point || small_order(std::move(*key_point), ctx.get())) return false;
  auto r_point = decode_point(signature.first<32>(), ctx.get());
  if (!r_point || small_order(std::move(*r_point), ctx.get())) return false;
  // The library recomputes R from S and the key and compares the 32-byte encodings, which is the
  // cofactorless equation.
  return library_verify(public_key, message, signature);
}

}  // namespace tarvelin::ed25519
