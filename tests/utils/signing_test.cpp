#include "utils/signing.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/build_settings.hpp"
#include "utils/ed25519_strict.hpp"
#include "support/test_ed25519.hpp"

namespace tarvelin {
namespace {

using test::base64_of;

std::string sig_object(std::string_view sig, std::string_view kid = "", std::string_view alg = "") {
  std::string out = "{";
  if (!alg.empty()) out += "\"alg\":\"" + std::string(alg) + "\",";
  if (!kid.empty()) out += "\"kid\":\"" + std::string(kid) + "\",";
  return out + "\"sig\":\"" + std::string(sig) + "\"}";
}

class SigningTest : public ::testing::Test {
 protected:
  test::TestSigningKey current;
  test::TestSigningKey reserve;
  test::TestSigningKey stranger;
  Keyring keyring{{"content-2026-09", current.public_key_base64()},
                  {"content-reserve", reserve.public_key_base64()}};
};

// Expected outcome: a key id on success, or an error text (whole, or its beginning when the
// rest is the JSON reader's own wording).
struct Expect {
  bool ok;
  std::string text;
  bool prefix = false;
};
Expect ok(std::string kid) { return {true, std::move(kid)}; }
Expect err(std::string text) { return {false, std::move(text)}; }
Expect err_prefix(std::string text) { return {false, std::move(text), true}; }

void check(const Result<std::string>& got, const Expect& want) {
  ASSERT_EQ(got.has_value(), want.ok) << (got ? "answered " + *got : "failed with " + got.error());
  const std::string& text = got ? *got : got.error();
  if (want.prefix) {
    EXPECT_EQ(text.substr(0, want.text.size()), want.text) << text;
  } else {
    EXPECT_EQ(text, want.text);
  }
}

TEST_F(SigningTest, DetachedSignatureCases) {
  const std::string doc = "{\"revision\":7}\n";
  const std::string good = current.sign_base64(doc);
  const std::string by_reserve = reserve.sign_base64(doc);
  const auto raw = current.sign(doc);
  const std::string short_sig = base64_of(raw.data(), 63);
  std::vector<std::uint8_t> long_bytes(raw.begin(), raw.end());
  long_bytes.push_back(0);
  const std::string long_sig = base64::encode(long_bytes);

  struct Case {
    std::string name;
    std::string document;
    std::string signature_file;
    Expect expect;
  };
  const Case cases[] = {
      {"current key by id", doc, sig_object(good, "content-2026-09"), ok("content-2026-09")},
      {"any key, current verifies", doc, sig_object(good), ok("content-2026-09")},
      {"reserve key found by empty id", doc, sig_object(by_reserve), ok("content-reserve")},
      {"reserve key by id", doc, sig_object(by_reserve, "content-reserve"), ok("content-reserve")},
      {"signature with trailing newline", doc, sig_object(good + "\\n"), ok("content-2026-09")},
      {"signature with surrounding spaces", doc, sig_object("  " + good + " \\t"), ok("content-2026-09")},
      {"key id with surrounding spaces", doc, sig_object(good, "  content-2026-09 "), ok("content-2026-09")},
      {"key id in other letter case", doc, sig_object(good, "Content-2026-09"),
       err("неизвестный ключ подписи «Content-2026-09»")},
      {"unknown key id, trimmed in the text", doc, sig_object(good, " content-2027 "),
       err("неизвестный ключ подписи «content-2027»")},
      {"key id of the other entry", doc, sig_object(by_reserve, "content-2026-09"), err("подпись не сошлась")},
      {"alg ed25519", doc, sig_object(good, "", "ed25519"), ok("content-2026-09")},
      {"alg Ed25519", doc, sig_object(good, "", "Ed25519"), err("алгоритм Ed25519 не поддерживается")},
      {"alg with spaces", doc, sig_object(good, "", " ed25519"), err("алгоритм  ed25519 не поддерживается")},
      {"63 bytes before an unknown id", doc, sig_object(short_sig, "nobody"), err("подпись должна быть 64 байта")},
      {"65 bytes before an unknown id", doc, sig_object(long_sig, "nobody"), err("подпись должна быть 64 байта")},
      {"empty signature", doc, sig_object(""), err("подпись должна быть 64 байта")},
      {"not base64", doc, sig_object("!" + good.substr(1)), err("подпись не base64: Invalid symbol 33, offset 0.")},
      {"unpadded base64", doc, sig_object(good.substr(0, good.size() - 2)), err("подпись не base64: Invalid padding")},
      {"tampered document", doc + " ", sig_object(good), err("подпись не сошлась")},
      {"document without its final newline", doc.substr(0, doc.size() - 1), sig_object(good),
       err("подпись не сошлась")},
      {"stranger's key", doc, sig_object(stranger.sign_base64(doc)), err("подпись не сошлась")},
      {"S plus the group order", doc, sig_object(base64_of(test::add_group_order_to_s(raw))),
       err("подпись не сошлась")},
      {"R of small order", doc, sig_object(base64_of(current.sign_with_identity_r(doc))), err("подпись не сошлась")},
      {"positional form", doc, "[\"ed25519\",\"content-reserve\",\"" + by_reserve + "\"]", ok("content-reserve")},
      {"positional form, empty alg and id", doc, "[\"\",\"\",\"" + good + "\"]", ok("content-2026-09")},
      {"extra keys are ignored", doc,
       "{\"comment\":{\"a\":[1,2]},\"sig\":\"" + good + "\",\"v\":2,\"kid\":\"content-2026-09\"}",
       ok("content-2026-09")},
      {"white space around the record", doc, "\n " + sig_object(good) + "\r\n", ok("content-2026-09")},
      {"missing sig", doc, "{\"kid\":\"content-2026-09\"}",
       err("файл подписи не разобран: missing field `sig` at line 1 column 25")},
      {"duplicate kid", doc, "{\"kid\":\"a\",\"kid\":\"b\",\"sig\":\"" + good + "\"}",
       err("файл подписи не разобран: duplicate field `kid` at line 1 column 16")},
      {"sig of wrong type", doc, "{\"sig\":5}",
       err("файл подписи не разобран: invalid type: integer `5`, expected a string at line 1 column 8")},
      {"alg null", doc, "{\"alg\":null,\"sig\":\"" + good + "\"}",
       err("файл подписи не разобран: invalid type: null, expected a string at line 1 column 11")},
      {"positional form too short", doc, "[\"\",\"" + good + "\"]",
       err_prefix("файл подписи не разобран: invalid length 2, expected struct DetachedSignature with 3 elements")},
      {"positional form too long", doc, "[\"\",\"\",\"" + good + "\",\"\"]",
       err_prefix("файл подписи не разобран: trailing characters")},
      {"positional form with a number", doc, "[\"\",1,\"" + good + "\"]",
       err_prefix("файл подписи не разобран: invalid type: integer `1`, expected a string")},
      {"a bare string", doc, "\"" + good + "\"",
       err_prefix("файл подписи не разобран: invalid type: string")},
      {"trailing garbage", doc, sig_object(good) + "x", err_prefix("файл подписи не разобран: trailing characters")},
      {"byte-order mark", doc, "\xEF\xBB\xBF" + sig_object(good), err_prefix("файл подписи не разобран: ")},
      {"HTML error page", doc, "<html>404</html>", err_prefix("файл подписи не разобран: ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(verify_detached_signature(keyring, c.document, c.signature_file), c.expect);
  }
}

TEST_F(SigningTest, KeyringEntriesThatCannotVerifyAreSkipped) {
  const std::string msg = "payload";
  const std::string sig = reserve.sign_base64(msg);
  const auto identity = test::bytes32_from_hex("0100000000000000000000000000000000000000000000000000000000000000");
  const auto identity_twin =
      test::bytes32_from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  test::Bytes64 trivial{};
  trivial[0] = 1;  // (R = identity, S = 0) satisfies the plain equation for an identity key
  const std::string broken_keys[] = {
      "not base64!",
      base64_of(current.public_key().data(), 31),
      base64::encode(std::string(33, 'k')),
      test::base64_of(test::bytes32_from_hex("0200000000000000000000000000000000000000000000000000000000000000")),
      base64_of(identity),
      base64_of(identity_twin),
  };
  for (const std::string& broken : broken_keys) {
    SCOPED_TRACE(broken);
    // The broken entry comes first and carries the id; the good one still answers.
    Keyring ring{{"content-2026-09", broken}, {"content-reserve", "  " + reserve.public_key_base64() + "\n"}};
    check(verify_with_keyring(ring, msg, "", sig), ok("content-reserve"));
    check(verify_with_keyring(ring, msg, "content-2026-09", sig), err("подпись не сошлась"));
    // A small-order key with the trivial signature must not pass either.
    check(verify_with_keyring(ring, msg, "content-2026-09", base64_of(trivial)), err("подпись не сошлась"));
  }
  check(verify_with_keyring({}, msg, "", sig), err("неизвестный ключ подписи «»"));
  // The entry's own id is compared as it stands, untrimmed.
  Keyring padded{{" content-reserve", reserve.public_key_base64()}};
  check(verify_with_keyring(padded, msg, "content-reserve", sig), err("неизвестный ключ подписи «content-reserve»"));
}

TEST(BuiltInKeyrings, HoldTwoUsableKeysEachInOrder) {
  const BuildSettings defaults;
  struct Ring {
    const Keyring& keys;
    const char* current;
    const char* reserve;
  };
  const Ring rings[] = {{defaults.content_keys, "content-2026-09", "content-reserve"},
                        {defaults.release_keys, "release-2026-09", "release-reserve"},
                        {defaults.whitelist_keys, "whitelist-2026-09", "whitelist-reserve"}};
  for (const Ring& r : rings) {
    SCOPED_TRACE(r.current);
    ASSERT_EQ(r.keys.size(), 2u);
    EXPECT_EQ(r.keys[0].kid, r.current);
    EXPECT_EQ(r.keys[1].kid, r.reserve);
    for (const SigningKeyEntry& e : r.keys) {
      EXPECT_EQ(e.key.size(), 44u);
      auto bytes = base64::decode(e.key);
      ASSERT_TRUE(bytes) << bytes.error();
      ASSERT_EQ(bytes->size(), 32u);
      const std::span<const std::uint8_t, 32> point(bytes->data(), 32);
      EXPECT_TRUE(ed25519::is_curve_point(point));
      EXPECT_FALSE(ed25519::is_small_order_point(point));
    }
  }
}

TEST(BuiltInKeyrings, FollowTheBuildSettings) {
  const test::TestSigningKey content, release, whitelist;
  BuildSettings settings;
  settings.content_keys = {{"content-2026-09", content.public_key_base64()}};
  settings.release_keys = {{"release-reserve", release.public_key_base64()}};
  settings.whitelist_keys = {{"whitelist-reserve", whitelist.public_key_base64()}};
  const ScopedBuildSettings scoped(settings);
  EXPECT_EQ(CONTENT_KEYS(), settings.content_keys);
  EXPECT_EQ(RELEASE_KEYS(), settings.release_keys);
  EXPECT_EQ(WHITELIST_KEYS(), settings.whitelist_keys);
  check(verify_detached_signature(CONTENT_KEYS(), "doc", sig_object(content.sign_base64("doc"))),
        ok("content-2026-09"));
  check(verify_with_keyring(WHITELIST_KEYS(), "wl", "", whitelist.sign_base64("wl")), ok("whitelist-reserve"));
  check(verify_with_keyring(WHITELIST_KEYS(), "wl", "", content.sign_base64("wl")), err("подпись не сошлась"));
}

TEST(SignatureAlg, OnlyEmptyOrLowerCaseEd25519) {
  EXPECT_TRUE(signature_alg_supported(""));
  EXPECT_TRUE(signature_alg_supported("ed25519"));
  for (const char* alg : {"Ed25519", "ED25519", " ed25519", "ed25519\n", "ed448", "EdDSA", " "}) {
    SCOPED_TRACE(alg);
    EXPECT_FALSE(signature_alg_supported(alg));
  }
}

TEST(ReleaseMessage, IsThreeLinesWithoutFinalNewline) {
  EXPECT_EQ(build_release_message("a.exe", ""),
            "tl-release-v1\na.exe\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(build_release_message("Tarvelin Setup.exe", "abc"),
            "tl-release-v1\nTarvelin Setup.exe\nba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ReleaseVersion, WholeTokenRule) {
  struct Case {
    const char* name;
    const char* version;
    bool found;
  };
  const Case cases[] = {
      {"setup-7.1.0.exe", "7.1.0", true},
      {"setup_7.1.0-x64.exe", "7.1.0", true},
      {"7.1.0", "7.1.0", true},
      {"7.1.0.exe", "7.1.0", true},
      {"setup-7.1.0.", "7.1.0", true},       // "." at the end is not followed by a digit
      {"setup-7.1.0.1.exe", "7.1.0", false},  // "." and a digit after it
      {"setup-17.1.0.exe", "7.1.0", false},   // a digit before it
      {"setup-.7.1.0.exe", "7.1.0", false},   // "." before it
      {"setup-7.1.00.exe", "7.1.0", false},   // a digit after it
      {"setup-7.1.0.exe", "7.1", false},      // only occurrence followed by "." and a digit
      {"17.1.0-7.1.0.exe", "7.1.0", true},    // the search resumes after a rejected occurrence
      {"7.1.07.1.0", "7.1.0", false},
      {"setup.exe", "7.1.0", false},
      {"setup-7.1.0.exe", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.version);
    EXPECT_EQ(contains_version_token(c.name, c.version), c.found);
  }
}

// The release keyring is a build setting: the fixture puts test keys in its place.
class ReleaseSignatureTest : public ::testing::Test {
 protected:
  ReleaseSignatureTest() : scoped_(with_test_release_keys()) {}

  BuildSettings with_test_release_keys() const {
    BuildSettings settings;
    settings.release_keys = {{"release-2026-09", current.public_key_base64()},
                             {"release-reserve", reserve.public_key_base64()}};
    return settings;
  }

  test::TestSigningKey current;
  test::TestSigningKey reserve;
  test::TestSigningKey content;  // a key of another keyring
  ScopedBuildSettings scoped_;
  std::string contents = std::string("MZ\x90\0\x03", 5) + std::string(1000, 'x');

  std::string record(std::string_view file, const test::TestSigningKey& key, std::string_view kid = "",
                     std::string_view alg = "", std::string_view signed_name = "") {
    const std::string sig =
        key.sign_base64(build_release_message(signed_name.empty() ? file : signed_name, contents));
    std::string out = "{";
    if (!alg.empty()) out += "\"alg\":\"" + std::string(alg) + "\",";
    if (!kid.empty()) out += "\"kid\":\"" + std::string(kid) + "\",";
    return out + "\"file\":\"" + std::string(file) + "\",\"sig\":\"" + sig + "\"}";
  }
};

TEST_F(ReleaseSignatureTest, Cases) {
  const std::string asset = "setup-7.1.0.exe";
  struct Case {
    std::string name;
    std::string signature_file;
    std::string asset;
    std::string tag;
    Expect expect;
  };
  const std::string sig = current.sign_base64(build_release_message(asset, contents));
  const Case cases[] = {
      {"current key", record(asset, current, "release-2026-09"), asset, "v7.1.0", ok("release-2026-09")},
      {"reserve key, empty id", record(asset, reserve), asset, "v7.1.0", ok("release-reserve")},
      {"tag vV7.1.0", record(asset, current), asset, "vV7.1.0", ok("release-2026-09")},
      {"tag with spaces", record(asset, current), asset, " V7.1.0\n", ok("release-2026-09")},
      {"tag without v", record(asset, current), asset, "7.1.0", ok("release-2026-09")},
      {"other name form", record("setup_7.1.0-x64.exe", current), "setup_7.1.0-x64.exe", "v7.1.0",
       ok("release-2026-09")},
      {"positional form", "[\"ed25519\",\"release-2026-09\",\"" + asset + "\",\"" + sig + "\"]", asset, "v7.1.0",
       ok("release-2026-09")},
      {"tag v alone", record(asset, current), asset, "v", err("файл «setup-7.1.0.exe» не относится к версии v")},
      {"empty tag", record(asset, current), asset, "", err("файл «setup-7.1.0.exe» не относится к версии ")},
      {"fourth version part", record("setup-7.1.0.1.exe", current), "setup-7.1.0.1.exe", "v7.1.0",
       err("файл «setup-7.1.0.1.exe» не относится к версии v7.1.0")},
      {"digit before", record("setup-17.1.0.exe", current), "setup-17.1.0.exe", "v7.1.0",
       err("файл «setup-17.1.0.exe» не относится к версии v7.1.0")},
      {"digit after", record("setup-7.1.00.exe", current), "setup-7.1.00.exe", "v7.1.0",
       err("файл «setup-7.1.00.exe» не относится к версии v7.1.0")},
      {"tag as received in the text", record(asset, current), asset, " v7.2 ",
       err("файл «setup-7.1.0.exe» не относится к версии  v7.2 ")},
      {"issued for another file", record("setup-7.1.0.msi", current), asset, "v7.1.0",
       err("подпись выдана для «setup-7.1.0.msi», а скачан «setup-7.1.0.exe»")},
      {"file compared exactly", record("Setup-7.1.0.exe", current), asset, "v7.1.0",
       err("подпись выдана для «Setup-7.1.0.exe», а скачан «setup-7.1.0.exe»")},
      {"file absent", "{\"sig\":\"" + sig + "\"}", asset, "v7.1.0",
       err("подпись выдана для «», а скачан «setup-7.1.0.exe»")},
      {"file checked before version", record("x.exe", current), "y.exe", "v7.1.0",
       err("подпись выдана для «x.exe», а скачан «y.exe»")},
      {"alg Ed25519", record(asset, current, "", "Ed25519"), asset, "v7.1.0",
       err("алгоритм Ed25519 не поддерживается")},
      {"alg checked before file", record("x.exe", current, "", "rsa"), asset, "v7.1.0",
       err("алгоритм rsa не поддерживается")},
      {"signed over another name", record(asset, current, "", "", "setup-7.0.0.exe"), asset, "v7.1.0",
       err("подпись не сошлась")},
      {"unknown key id", record(asset, current, "release-2027"), asset, "v7.1.0",
       err("неизвестный ключ подписи «release-2027»")},
      {"signed by a key of another keyring", record(asset, content), asset, "v7.1.0", err("подпись не сошлась")},
      {"content key id", record(asset, current, "content-2026-09"), asset, "v7.1.0",
       err("неизвестный ключ подписи «content-2026-09»")},
      {"HTML page", "<!doctype html><h1>Not Found</h1>", asset, "v7.1.0", err_prefix("файл подписи не разобран: ")},
      {"missing sig", "{\"file\":\"" + asset + "\"}", asset, "v7.1.0",
       err_prefix("файл подписи не разобран: missing field `sig`")},
      {"positional form with three items", "[\"\",\"\",\"" + sig + "\"]", asset, "v7.1.0",
       err_prefix("файл подписи не разобран: invalid length 3, expected struct ReleaseSignature with 4 elements")},
      {"number as file", "{\"file\":7,\"sig\":\"" + sig + "\"}", asset, "v7.1.0",
       err_prefix("файл подписи не разобран: invalid type: integer `7`, expected a string")},
      {"extra keys are ignored", "{\"note\":[1],\"file\":\"" + asset + "\",\"sig\":\"" + sig + "\",\"x\":null}", asset,
       "v7.1.0", ok("release-2026-09")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(verify_release_signature(c.signature_file, c.asset, c.tag, contents), c.expect);
  }
  // The downloaded bytes are what is signed.
  check(verify_release_signature(record(asset, current), asset, "v7.1.0", contents + "!"),
        err("подпись не сошлась"));
}

TEST(ReleaseSignatureBuiltIn, TestKeysDoNotPassTheBuiltInKeyring) {
  const test::TestSigningKey key;
  const std::string contents = "binary";
  const std::string sig = key.sign_base64(build_release_message("setup-7.1.0.exe", contents));
  check(verify_release_signature("{\"file\":\"setup-7.1.0.exe\",\"sig\":\"" + sig + "\"}", "setup-7.1.0.exe",
                                 "v7.1.0", contents),
        err("подпись не сошлась"));
  check(verify_release_signature("{\"kid\":\"content-2026-09\",\"file\":\"setup-7.1.0.exe\",\"sig\":\"" + sig + "\"}",
                                 "setup-7.1.0.exe", "v7.1.0", contents),
        err("неизвестный ключ подписи «content-2026-09»"));
}

}  // namespace
}  // namespace tarvelin
