/*
 * Checks strict Ed25519 verification from its parts upwards: first which encodings count as curve
 * points and which points have small order, then the range of the scalar S, then whole signatures.
 * Several inputs also go through a lenient verifier that must accept them, which shows that the
 * strict refusal comes from the added rules and not from a spoiled signature. A published test
 * vector guards against refusing too much, and a last test verifies from several threads at once.
 * Points and scalars are 32 bytes, lowest byte first, and a point keeps the sign of x in its
 * highest bit.
 */
#include "utils/ed25519_strict.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/test_ed25519.hpp"

namespace tarvelin {
namespace {

using test::bytes32_from_hex;

// The eight points of order dividing 8, canonically encoded.
constexpr const char* kSmallOrder[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",  // identity
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
    "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
    "0000000000000000000000000000000000000000000000000000000000000080",  // order 4
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
};

TEST(Ed25519Strict, PointDecodingAndOrder) {
  struct Case {
    std::string name;
    test::Bytes32 encoding;
    bool on_curve;
    bool small_order;
  };
  std::vector<Case> cases;
  // The hex text doubles as the case name, so a failure names the very encoding.
  for (const char* hex : kSmallOrder) cases.push_back({hex, bytes32_from_hex(hex), true, true});
  const test::TestSigningKey key;
  cases.push_back({"real public key", key.public_key(), true, false});
  // The sum has order 2 * L, where L is the large prime group order. That doesn't divide 8, so the
  // point is not reported as small although it has a small-order part.
  cases.push_back({"real public key plus the order-2 point", test::add_order_two_point(key.public_key()), true,
                   false});
  cases.push_back({"base point",
                   bytes32_from_hex("5866666666666666666666666666666666666666666666666666666666666666"), true,
                   false});
  // y + p for y = 0, 1, 3: points of the curve, but written with y >= p.
  cases.push_back({"identity written as y = 1 + p",
                   bytes32_from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), false,
                   false});
  // p is 2^255 - 19, written ed ff .. ff 7f. Reduced it is y = 0, a second spelling of a point
  // already in the list above.
  cases.push_back({"order-4 point written as y = p",
                   bytes32_from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), false,
                   false});
  // The lowest byte is ed + 3 = f0. Only y = 0 to 18 have such a second spelling, since p + 19 no
  // longer fits into 255 bits.
  cases.push_back({"y = 3 + p",
                   bytes32_from_hex("f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), false,
                   false});
  // x = 0 has no negative twin: the sign bit set on the identity or on y = -1 is no encoding.
  cases.push_back({"negative zero x on the identity",
                   bytes32_from_hex("0100000000000000000000000000000000000000000000000000000000000080"), false,
                   false});
  // y = -1 is p - 1, written ec ff .. ff 7f. Setting the sign bit turns the last byte from 7f into
  // ff.
  cases.push_back({"negative zero x on order 2",
                   bytes32_from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"), false,
                   false});
  // y = 2 has no x: u / v is not a square.
  cases.push_back({"y = 2, off the curve",
                   bytes32_from_hex("0200000000000000000000000000000000000000000000000000000000000000"), false,
                   false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ed25519::is_curve_point(c.encoding), c.on_curve);
    // An encoding that is refused as a point is not reported as small order either. A false answer
    // here therefore says nothing about validity, and both checks are needed.
    EXPECT_EQ(ed25519::is_small_order_point(c.encoding), c.small_order);
  }
}

TEST(Ed25519Strict, ScalarCanonicity) {
  // The group order L, lowest byte first. Canonical scalars run from 0 to L - 1.
  const auto l = bytes32_from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  auto below = l;
  // The lowest byte is ed, so stepping to ec or ee needs no borrow or carry into the next byte.
  below[0] -= 1;
  auto above = l;
  above[0] += 1;
  test::Bytes32 zero{};
  test::Bytes32 top_bit{};
  // Sets bit 255, a value far above L that a check of the low bytes alone would miss.
  top_bit[31] = 0x80;
  EXPECT_TRUE(ed25519::is_canonical_scalar(zero));
  EXPECT_TRUE(ed25519::is_canonical_scalar(below));
  EXPECT_FALSE(ed25519::is_canonical_scalar(l));
  EXPECT_FALSE(ed25519::is_canonical_scalar(above));
  EXPECT_FALSE(ed25519::is_canonical_scalar(top_bit));
}

TEST(Ed25519Strict, RefusesWhatTheLibraryAloneWouldLetThrough) {
  const test::TestSigningKey key;
  const std::string message = "документ";
  const auto good = key.sign(message);
  ASSERT_TRUE(ed25519::verify_strict(key.public_key(), message, good));
  EXPECT_FALSE(ed25519::verify_strict(key.public_key(), message + "!", good));

  // R the identity: valid under the cofactorless equation, refused for its small order.
  const auto identity_r = key.sign_with_identity_r(message);
  EXPECT_TRUE(test::lenient_verify(key.public_key(), message, identity_r));
  EXPECT_FALSE(ed25519::verify_strict(key.public_key(), message, identity_r));

  // The identity as public key with (R = identity, S = 0) "verifies" any message.
  const auto identity = bytes32_from_hex(kSmallOrder[0]);
  // The zeros left in the second half are S = 0. The 1 set next makes the first half the identity,
  // so the equation S * B = R + h * A holds for every hash h when A is the identity too.
  test::Bytes64 trivial{};
  trivial[0] = 1;
  EXPECT_TRUE(test::lenient_verify(identity, message, trivial));
  EXPECT_FALSE(ed25519::verify_strict(identity, message, trivial));

  // The identity again, written with y = 1 + p: the library reduces y and accepts it.
  const auto identity_twin = bytes32_from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_TRUE(test::lenient_verify(identity_twin, message, trivial));
  // This key is not reported as small order, as the point table shows. The refusal has to come
  // from the check of the encoding.
  EXPECT_FALSE(ed25519::verify_strict(identity_twin, message, trivial));

  // S + L: the same point equation, a second encoding of the scalar.
  EXPECT_FALSE(ed25519::verify_strict(key.public_key(), message, test::add_group_order_to_s(good)));
}

TEST(Ed25519Strict, AcceptsTheStandardTestVector) {
  // RFC 8032, section 7.1, TEST 1: the empty message.
  const auto key = bytes32_from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const auto r = bytes32_from_hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155");
  const auto s = bytes32_from_hex("5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  test::Bytes64 sig{};
  // A signature is R followed by S, 32 bytes each.
  std::copy(r.begin(), r.end(), sig.begin());
  std::copy(s.begin(), s.end(), sig.begin() + 32);
  // Checked leniently first, so that a mistyped constant stops the test here and isn't blamed on
  // the strict rules.
  ASSERT_TRUE(test::lenient_verify(key, "", sig));
  EXPECT_TRUE(ed25519::verify_strict(key, "", sig));
  // The explicit length matters: without it the text would end at the zero byte and equal the
  // empty message that was signed.
  EXPECT_FALSE(ed25519::verify_strict(key, std::string_view("\0", 1), sig));
}

TEST(Ed25519Strict, VerifiesFromManyThreadsAtOnce) {
  const test::TestSigningKey key;
  const std::string message(4096, 'm');
  const auto sig = key.sign(message);
  // Threads only count successes; the single expectation follows after the joins. 8 threads with
  // 20 rounds each make 160, and one failed verification leaves the count short.
  std::atomic<int> verified{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (ed25519::verify_strict(key.public_key(), message, sig)) ++verified;
      }
    });
  }
  // The threads use the key, message and signature by reference, so they must finish before these
  // locals go.
  for (auto& th : threads) th.join();
  EXPECT_EQ(verified.load(), 160);
}

}  // namespace
}  // namespace tarvelin
