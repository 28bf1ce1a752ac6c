// The test keys must produce exactly what the maker's tools publish, or every signature
// test built on them proves nothing: checked here against OpenSSL's own verifier.
#include "support/test_keys.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <set>

namespace tarvelin::test {
namespace {

// Checks the signing helpers against fixed vectors and against OpenSSL's verifier, called
// directly. The tests parse the JSON the helpers write, undo the Base64 of the signature with a
// decoder kept here, and verify the raw bytes with the public key of the same TestKeys object.
// Fresh keys give different signatures on every run, so the tests compare structure and
// verification results, not signature text. Altered input is also tried, to show that the verifier
// does refuse a mismatch.
std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off by hand. "Zg=="
  // decodes to 3 bytes with 2 pads, which leaves the single byte "f".
  std::size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

bool openssl_verifies(const std::string& public_raw, const std::string& message, const std::string& sig_raw) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(public_raw.data()),
                                              public_raw.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The && chain stops at the first failing step, so a key that did not load gives false. Both
  // frees below still run, and OpenSSL accepts null in them.
  const bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig_raw.data()), sig_raw.size(),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

TEST(TestKeys, Base64AndDigestMatchKnownValues) {
  // Inputs of zero to three bytes cover each padding length. The last case holds a zero byte, so
  // it needs an explicit length; built from the bare literal, the string would end after "\xff".
  struct Case { std::string in, b64; } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xff\x00\x01", 3), "/wAB"}};
  for (const auto& c : cases) EXPECT_EQ(base64(c.in), c.b64) << c.in;
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(TestKeys, EveryKeyIdHasItsOwnKeyThatVerifies) {
  TestKeys keys;
  std::set<std::string> seen;
  for (const auto* ring : {&TestKeys::content_kids(), &TestKeys::release_kids(), &TestKeys::whitelist_kids()}) {
    for (const auto& kid : *ring) {
      const auto& key = keys.key(kid);
      EXPECT_EQ(key.kid(), kid);
      EXPECT_EQ(key.public_key_base64().size(), 44u);
      // insert() reports false in `second` for a value already present, so a key shared between
      // two ids fails here, across keyrings as well as within one.
      EXPECT_TRUE(seen.insert(key.public_key_raw()).second) << "key reused for " << kid;
      const std::string sig = key.sign_raw("document");
      EXPECT_TRUE(openssl_verifies(key.public_key_raw(), "document", sig));
      EXPECT_FALSE(openssl_verifies(key.public_key_raw(), "documenT", sig));
    }
  }
  // Three keyrings of two ids each.
  EXPECT_EQ(seen.size(), 6u);
  const auto ring = keys.content_keyring();
  ASSERT_EQ(ring.size(), 2u);
  EXPECT_EQ(ring[0].kid, "content-2026-09");
  EXPECT_EQ(ring[1].kid, "content-reserve");
  EXPECT_EQ(ring[1].key, keys.key("content-reserve").public_key_base64());
  // Ids are matched exactly: a capital C is enough to make one unknown.
  EXPECT_THROW(keys.key("Content-2026-09"), std::out_of_range);
}

TEST(TestKeys, DetachedSignatureForms) {
  TestKeys keys;
  const std::string doc = "{\"revision\":1}\n";
  // Parsing into ordered_json keeps the members as they were written; a plain json object would
  // sort them and the order check below would prove nothing.
  const auto object = nlohmann::ordered_json::parse(detached_signature(keys.content(), doc));
  ASSERT_TRUE(object.is_object());
  std::vector<std::string> order;
  for (const auto& [k, v] : object.items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"alg", "kid", "sig"}));
  EXPECT_EQ(object["alg"], "ed25519");
  EXPECT_EQ(object["kid"], "content-2026-09");
  // `doc` ends in a line feed and the signature covers that byte too, so a signer that trimmed the
  // document would fail here.
  EXPECT_TRUE(openssl_verifies(keys.content().public_key_raw(), doc, unbase64(object["sig"])));

  const auto positional =
      nlohmann::json::parse(detached_signature(keys.content(), doc, SigForm::positional));
  ASSERT_TRUE(positional.is_array());
  ASSERT_EQ(positional.size(), 3u);
  EXPECT_EQ(positional[1], "content-2026-09");
  EXPECT_TRUE(openssl_verifies(keys.content().public_key_raw(), doc, unbase64(positional[2])));
}

TEST(TestKeys, ReleaseSignatureCoversNameAndDigest) {
  // Pins the signed text byte for byte with the known digest of empty contents, including the
  // missing final line feed.
  EXPECT_EQ(release_message("a.exe", ""),
            "tl-release-v1\na.exe\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  TestKeys keys;
  // The last byte is not valid UTF-8. That does no harm because the contents enter the JSON
  // through the signature alone, never as a string.
  const std::string bytes = "MZ\x90";
  const auto sig = nlohmann::ordered_json::parse(release_signature(keys.release(), "setup-7.1.0.exe", bytes));
  std::vector<std::string> order;
  for (const auto& [k, v] : sig.items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"alg", "kid", "file", "sig"}));
  EXPECT_EQ(sig["file"], "setup-7.1.0.exe");
  // The message is rebuilt from the name and the bytes, so this passes when the signature covers
  // both in the form pinned above.
  EXPECT_TRUE(openssl_verifies(keys.release().public_key_raw(), release_message("setup-7.1.0.exe", bytes),
                               unbase64(sig["sig"])));
  const auto positional = nlohmann::json::parse(
      release_signature(keys.release(), "setup-7.1.0.exe", bytes, SigForm::positional));
  // The file name takes third place here, which moves the signature to the fourth; the document
  // form has three strings.
  ASSERT_EQ(positional.size(), 4u);
  EXPECT_EQ(positional[2], "setup-7.1.0.exe");
}

TEST(TestKeys, SignedEnvelopeSignsThePayloadBytes) {
  TestKeys keys;
  const std::string payload = R"({"version":1,"bypass_nicknames":["Steve"]})";
  const auto env = nlohmann::json::parse(signed_envelope(keys.whitelist(), payload));
  EXPECT_EQ(env["kid"], "whitelist-2026-09");
  EXPECT_EQ(env["alg"], "ed25519");
  EXPECT_EQ(unbase64(env["payload"]), payload);
  EXPECT_TRUE(openssl_verifies(keys.whitelist().public_key_raw(), payload, unbase64(env["sig"])));
  // The same signature must fail over the Base64 text, which shows that the decoded bytes are what
  // was signed.
  EXPECT_FALSE(openssl_verifies(keys.whitelist().public_key_raw(), env["payload"].get<std::string>(),
                                unbase64(env["sig"])));
}

}  // namespace
}  // namespace tarvelin::test
