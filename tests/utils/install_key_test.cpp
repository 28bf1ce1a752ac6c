#include "utils/install_key.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "core/base64.hpp"
#include "core/build_settings.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "support/request_signature.hpp"
#include "support/temp_home.hpp"
#include "support/test_ed25519.hpp"

namespace tarvelin::utils {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "Tarvelin::utils::install_key";
constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Lines logged while it lives: those of the install-key target, and everything logged.
class KeyLog {
 public:
  KeyLog()
      : capture_([this](log::Level level, std::string_view target, std::string_view message) {
          std::lock_guard lock(mutex_);
          all_.push_back(std::string(target) + ": " + std::string(message));
          if (target != kTarget) return;
          lines_.push_back(std::string(level == log::Level::Info ? "INFO " : "OTHER ") + std::string(message));
        }) {}
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Whether any line logged holds `secret`.
  bool mentions(std::string_view secret) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : all_)
      if (line.find(secret) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> all_;
  log::ScopedCapture capture_;
};

const std::string kMadeLine = "INFO [Install] Создан ключ установки";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_all(const fs::path& p, std::string_view text, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  { std::ofstream(p, std::ios::binary) << text; }
  ::chmod(p.c_str(), mode);
}
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

std::string seed_text(std::size_t size, std::uint8_t fill = 7) {
  return base64::encode(std::string(size, static_cast<char>(fill)));
}
std::array<std::uint8_t, 32> seed_bytes(std::uint8_t fill = 7) {
  std::array<std::uint8_t, 32> s{};
  s.fill(fill);
  return s;
}

class InstallKeyFile : public ::testing::Test {
 protected:
  test::TempHome home;
  fs::path file = home.data_home() / "Tarvelin" / "install_key.json";
};

TEST_F(InstallKeyFile, LivesInTheLocalDataFolder) {
  ASSERT_TRUE(install_key_path().has_value());
  EXPECT_EQ(*install_key_path(), file);
}

TEST_F(InstallKeyFile, MadeOnceStoredPrivatelyAndReadBack) {
  KeyLog log;
  const auto before = std::chrono::system_clock::now();
  const InstallKey first = load_or_create_install_key();
  EXPECT_EQ(log.lines(), std::vector<std::string>{kMadeLine});
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(fs::exists(home.data_home() / "Tarvelin" / "install_key.json.tmp"));

  // Compact, seed first, created in Unix seconds; the seed is the key's own.
  const std::string text = read_all(file);
  auto parsed = json::read<StoredKey>(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(text, "{\"seed\":\"" + parsed->seed + "\",\"created\":" + std::to_string(parsed->created) + "}");
  EXPECT_EQ(parsed->seed.size(), 44u);
  EXPECT_GE(parsed->created, static_cast<std::uint64_t>(std::chrono::system_clock::to_time_t(before)));
  EXPECT_FALSE(log.mentions(parsed->seed));
  auto seed = base64::decode(parsed->seed);
  ASSERT_TRUE(seed && seed->size() == 32);
  std::array<std::uint8_t, 32> s{};
  std::copy(seed->begin(), seed->end(), s.begin());
  EXPECT_EQ(InstallKey(s).public_key(), first.public_key());

  // The next run reads the same key and neither writes nor logs.
  const auto stamp = fs::last_write_time(file);
  const InstallKey again = load_or_create_install_key();
  EXPECT_EQ(again.public_key(), first.public_key());
  EXPECT_EQ(fs::last_write_time(file), stamp);
  EXPECT_EQ(read_all(file), text);
  EXPECT_EQ(log.lines().size(), 1u);
}

// What a stored file holds decides whether its key is taken or a new one replaces it.
TEST_F(InstallKeyFile, StoredFormsTakenOrReplaced) {
  const auto stored_public = InstallKey(seed_bytes()).public_key();
  struct Case {
    std::string name;
    std::string content;
    bool kept;
  } cases[] = {
      {"object", R"({"seed":")" + seed_text(32) + R"(","created":1700000000})", true},
      {"array", R"([")" + seed_text(32) + R"(",1700000000])", true},
      {"seed with blanks", R"({"seed":"  )" + seed_text(32) + R"( ","created":0})", true},
      {"other keys", R"({"v":2,"seed":")" + seed_text(32) + R"(","created":5,"note":"x"})", true},
      {"pretty", "{\n  \"seed\": \"" + seed_text(32) + "\",\n  \"created\": 1\n}\n", true},
      {"31-byte seed", R"({"seed":")" + seed_text(31) + R"(","created":1700000000})", false},
      {"33-byte seed", R"({"seed":")" + seed_text(33) + R"(","created":1700000000})", false},
      {"no created", R"({"seed":")" + seed_text(32) + R"("})", false},
      {"short array", R"([")" + seed_text(32) + R"("])", false},
      {"created negative", R"({"seed":")" + seed_text(32) + R"(","created":-1})", false},
      {"seed not base64", R"({"seed":"not base64!","created":1})", false},
      {"url-safe seed", R"({"seed":")" + std::string(43, '_') + R"(=","created":1})", false},
      {"repeated seed", R"({"seed":")" + seed_text(32) + R"(","seed":")" + seed_text(32) + R"(","created":1})", false},
      {"trailing text", R"({"seed":")" + seed_text(32) + R"(","created":1} x)", false},
      {"not JSON", "seed=abc", false},
      {"empty", "", false},
      {"not UTF-8", "{\"seed\":\"\xff\xfe\",\"created\":1}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(file, c.content);
    KeyLog log;
    const InstallKey key = load_or_create_install_key();
    if (c.kept) {
      EXPECT_EQ(key.public_key(), stored_public);
      EXPECT_EQ(read_all(file), c.content);
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_NE(key.public_key(), stored_public);
      EXPECT_EQ(log.lines(), std::vector<std::string>{kMadeLine});
      auto parsed = json::read<StoredKey>(read_all(file));
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(mode_of(file), 0600u);
      EXPECT_EQ(load_or_create_install_key().public_key(), key.public_key());
    }
  }
}

// A rewrite over a readable file and a stale temporary file still leaves an owner-only file.
TEST_F(InstallKeyFile, RewriteKeepsOwnerOnlyMode) {
  write_all(file, R"({"seed":")" + seed_text(31) + R"(","created":1})", 0644);
  write_all(home.data_home() / "Tarvelin" / "install_key.json.tmp", "left over", 0666);
  load_or_create_install_key();
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(fs::exists(home.data_home() / "Tarvelin" / "install_key.json.tmp"));
}

// Without a place to keep it, every run makes (and announces) a key of its own.
TEST_F(InstallKeyFile, UnstorableKeyServesOneRunOnly) {
  write_all(home.data_home() / "Tarvelin", "a file where the folder should be");
  KeyLog log;
  const InstallKey a = load_or_create_install_key();
  const InstallKey b = load_or_create_install_key();
  EXPECT_NE(a.public_key(), b.public_key());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{kMadeLine, kMadeLine}));
}

TEST(InstallKeyProcess, OneKeyForEveryCaller) {
  test::TempHome home;
  std::vector<const InstallKey*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &INSTALL_KEY(); });
  for (auto& t : threads) t.join();
  for (const auto* k : seen) EXPECT_EQ(k, seen[0]);
}

// Signatures from a known seed against RFC 8032 test vector 1.
TEST(InstallKeySign, MatchesTheStandardVector) {
  const auto seed = test::bytes32_from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  InstallKey key(seed);
  EXPECT_EQ(key.public_key(), test::bytes32_from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  const auto sig = key.sign("");
  EXPECT_EQ(test::base64_of(sig),
            "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw==");
}

TEST(SignedRequest, TargetLine) {
  struct Case {
    const char* url;
    std::optional<std::string> line;
  } cases[] = {
      {"https://gate.test/api/v1/session#part", "/api/v1/session"},
      {"https://gate.test/api/v1/session?a=1&b=2#part", "/api/v1/session?a=1&b=2"},
      {"https://gate.test/api/v1/session?", "/api/v1/session?"},
      {"https://gate.test", "/"},
      {"https://gate.test/api/v1/news/editor?hwid=AB-CD", "/api/v1/news/editor?hwid=AB-CD"},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(signed_target(c.url), c.line);
  }
}

TEST(SignedRequest, CanonicalText) {
  EXPECT_EQ(canonical_request_text("post", "/api/v1/session?x=1", 1700000000, "00112233445566778899aabbccddeeff",
                                   R"({"nick":"Steve"})"),
            "tl-v1\nPOST\n/api/v1/session?x=1\n1700000000\n00112233445566778899aabbccddeeff\n"
            "034f92e21b9b24e4a96e24f18002c855dfe31e185dc721e0cc41c54058c78fb7");
  EXPECT_EQ(canonical_request_text("GET", "/", 0, "0", ""), std::string("tl-v1\nGET\n/\n0\n0\n") + kEmptySha256);
}

// The signed headers verify as the service checks them, with line 3 as the service sees it.
TEST(SignedRequest, HeadersInOrderAndVerifiable) {
  test::TempHome home;
  http::Request base;
  base.method = "POST";
  base.url = "https://gate.test/api/v1/session?x=1#frag";
  base.headers = {{"content-type", "application/json"}};
  base.body = R"({"nick":"Steve"})";
  KeyLog log;
  auto signed_request = sign_request(base, "post", base.url, base.body);
  ASSERT_EQ(signed_request.headers.size(), 5u);
  for (std::size_t i = 1; i < 5; ++i) EXPECT_FALSE(log.mentions(signed_request.headers[i].second));
  EXPECT_EQ(signed_request.headers[0], base.headers[0]);
  const char* names[] = {"X-TL-Key", "X-TL-Ts", "X-TL-Nonce", "X-TL-Sig"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(signed_request.headers[i + 1].first, names[i]);
  EXPECT_EQ(signed_request.headers[1].second.size(), 43u);
  EXPECT_EQ(signed_request.headers[3].second.size(), 32u);
  EXPECT_EQ(signed_request.headers[4].second.size(), 86u);
  EXPECT_EQ(signed_request.body, base.body);
  EXPECT_EQ(signed_request.url, "https://gate.test/api/v1/session?x=1");  // as signed, no fragment

  const auto key = INSTALL_KEY().public_key();
  EXPECT_EQ(test::decode_base64_url(signed_request.headers[1].second),
            std::vector<std::uint8_t>(key.begin(), key.end()));
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  EXPECT_NEAR(std::stoll(signed_request.headers[2].second), static_cast<long long>(now), 5);

  test::RecordedRequest received;
  received.method = "POST";
  received.target = "/api/v1/session?x=1";
  received.body = base.body;
  for (const auto& [name, value] : signed_request.headers) received.headers.emplace(name, value);
  EXPECT_EQ(test::signature_fault(received), std::nullopt);
  received.body += " ";
  EXPECT_NE(test::signature_fault(received), std::nullopt);
}

TEST(SignedRequest, EachSignatureFreshWithinOneSecond) {
  test::TempHome home;
  auto manual = std::make_shared<ManualClock>();
  ScopedClock use(manual);
  http::Request base;
  base.url = "https://gate.test/api/v1/news/editor?hwid=X";
  const auto a = sign_request(base, "GET", base.url, "");
  const auto b = sign_request(base, "GET", base.url, "");
  ASSERT_EQ(a.headers.size(), 4u);
  ASSERT_EQ(b.headers.size(), 4u);
  EXPECT_EQ(a.headers[0].second, b.headers[0].second);  // one key
  EXPECT_EQ(a.headers[1].second, b.headers[1].second);  // the same second
  EXPECT_NE(a.headers[2].second, b.headers[2].second);  // fresh nonce
  EXPECT_NE(a.headers[3].second, b.headers[3].second);  // so a fresh signature
}

TEST(SignedRequest, UnparsableAddressGoesUnsigned) {
  http::Request base;
  base.url = "gate.test/x";
  base.headers = {{"a", "b"}};
  const auto out = sign_request(base, "POST", base.url, "body");
  EXPECT_EQ(out.headers, base.headers);
}

TEST(SigningHost, OnlyHttpsToTheMakersHosts) {
  BuildSettings s = build_settings();
  s.api_host = "api.tarvelin.test";
  s.auth_host = "gate.tarvelin.test:4443";
  ScopedBuildSettings use(s);
  struct Case {
    const char* url;
    bool signing;
  } cases[] = {
      {"https://api.tarvelin.test/api/news/publish", true},
      {"https://gate.tarvelin.test/api/v1/session", true},
      {"HTTPS://API.Tarvelin.TEST:8443/x?y#z", true},
      {"https://gate.tarvelin.test:4443", true},
      {"https://user:pw@api.tarvelin.test/", true},
      {"  https://api.tarvelin.test/x  ", true},
      {"https://\xEF\xBD\x81\xEF\xBD\x90\xEF\xBD\x89.tarvelin.test/", true},  // full-width "api" maps to it
      {"http://api.tarvelin.test/", false},
      {"ftp://api.tarvelin.test/", false},
      {"https://api.tarvelin.test@evil.test/", false},
      {"https://api.tarvelin.test:443@evil.test/", false},
      {"https://evil.test/https://api.tarvelin.test/", false},
      {"https://evil.test/?next=https://api.tarvelin.test", false},
      {"https://api.tarvelin.test./", false},
      {"https://api.tarvelin.test.evil.test/", false},
      {"https://xapi.tarvelin.test/", false},
      {"https://tarvelin.test/", false},
      {"https://\xD0\xB0pi.tarvelin.test/", false},  // Cyrillic "а"
      {"https://api.tarvelin.test\\@evil.test/", false},
      {"https://[::1]/", false},
      {"https:///api.tarvelin.test", true},  // extra slashes before the host are skipped
      {"api.tarvelin.test", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_signing_host(c.url), c.signing);
  }
}

}  // namespace
}  // namespace tarvelin::utils
