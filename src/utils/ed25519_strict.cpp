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
  Bn p;        // 2^255 - 19
  Bn d;        // -121665 / 121666 mod p
  Bn sqrt_m1;  // 2^((p-1)/4) mod p, a square root of -1
  Bn sqrt_exp; // (p+3)/8, the exponent of the square-root candidate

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
    BN_add(sqrt_exp.get(), p.get(), two.get());
    BN_add(sqrt_exp.get(), sqrt_exp.get(), BN_value_one());
    BN_rshift(sqrt_exp.get(), sqrt_exp.get(), 3);
  }
};

const Curve& curve() {
  static const Curve instance;
  return instance;
}

struct Point {
  Bn x;
  Bn y;
};

// Point decoding as RFC 8032 section 5.1.3 describes it, refusing y >= p and a "negative" zero x.
std::optional<Point> decode_point(std::span<const std::uint8_t, 32> encoding, BN_CTX* ctx) {
  const Curve& c = curve();
  std::array<std::uint8_t, 32> bytes;
  std::copy(encoding.begin(), encoding.end(), bytes.begin());
  const bool x_odd = (bytes[31] & 0x80) != 0;
  bytes[31] &= 0x7f;

  Point pt{bn(), Bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr))};
  if (BN_cmp(pt.y.get(), c.p.get()) >= 0) return std::nullopt;

  Bn y2 = bn(), u = bn(), v = bn(), x2 = bn(), check = bn();
  BN_mod_sqr(y2.get(), pt.y.get(), c.p.get(), ctx);
  BN_mod_sub(u.get(), y2.get(), BN_value_one(), c.p.get(), ctx);
  BN_mod_mul(v.get(), c.d.get(), y2.get(), c.p.get(), ctx);
  BN_mod_add(v.get(), v.get(), BN_value_one(), c.p.get(), ctx);
  // v is never zero: -1/d is not a square modulo p.
  Bn v_inv(BN_mod_inverse(nullptr, v.get(), c.p.get(), ctx));
  if (!v_inv) return std::nullopt;
  BN_mod_mul(x2.get(), u.get(), v_inv.get(), c.p.get(), ctx);

  BN_mod_exp(pt.x.get(), x2.get(), c.sqrt_exp.get(), c.p.get(), ctx);
  BN_mod_sqr(check.get(), pt.x.get(), c.p.get(), ctx);
  if (BN_cmp(check.get(), x2.get()) != 0) {
    BN_mod_mul(pt.x.get(), pt.x.get(), c.sqrt_m1.get(), c.p.get(), ctx);
    BN_mod_sqr(check.get(), pt.x.get(), c.p.get(), ctx);
    if (BN_cmp(check.get(), x2.get()) != 0) return std::nullopt;  // no square root: off the curve
  }
  if (BN_is_zero(pt.x.get())) {
    if (x_odd) return std::nullopt;
  } else if ((BN_is_odd(pt.x.get()) != 0) != x_odd) {
    BN_sub(pt.x.get(), c.p.get(), pt.x.get());
  }
  return pt;
}

// Affine doubling on -x^2 + y^2 = 1 + d x^2 y^2; the formula is complete on this curve, so the
// denominators never vanish.
void double_point(Point& pt, BN_CTX* ctx) {
  const Curve& c = curve();
  Bn xx = bn(), yy = bn(), xy = bn(), dxy2 = bn(), den = bn(), num = bn();
  BN_mod_sqr(xx.get(), pt.x.get(), c.p.get(), ctx);
  BN_mod_sqr(yy.get(), pt.y.get(), c.p.get(), ctx);
  BN_mod_mul(xy.get(), pt.x.get(), pt.y.get(), c.p.get(), ctx);
  BN_mod_mul(dxy2.get(), xx.get(), yy.get(), c.p.get(), ctx);
  BN_mod_mul(dxy2.get(), dxy2.get(), c.d.get(), c.p.get(), ctx);

  // x' = 2xy / (1 + d x^2 y^2)
  BN_mod_add(num.get(), xy.get(), xy.get(), c.p.get(), ctx);
  BN_mod_add(den.get(), BN_value_one(), dxy2.get(), c.p.get(), ctx);
  Bn inv(BN_mod_inverse(nullptr, den.get(), c.p.get(), ctx));
  Bn nx = bn();
  BN_mod_mul(nx.get(), num.get(), inv.get(), c.p.get(), ctx);

  // y' = (y^2 + x^2) / (1 - d x^2 y^2)
  BN_mod_add(num.get(), yy.get(), xx.get(), c.p.get(), ctx);
  BN_mod_sub(den.get(), BN_value_one(), dxy2.get(), c.p.get(), ctx);
  inv.reset(BN_mod_inverse(nullptr, den.get(), c.p.get(), ctx));
  BN_mod_mul(pt.y.get(), num.get(), inv.get(), c.p.get(), ctx);
  pt.x = std::move(nx);
}

bool small_order(Point pt, BN_CTX* ctx) {
  for (int i = 0; i < 3; ++i) double_point(pt, ctx);
  return BN_is_zero(pt.x.get()) && BN_is_one(pt.y.get());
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
