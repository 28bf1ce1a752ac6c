// Delivery of telemetry: the sealed envelope as the receiver sees it, the failure count with
// its back-off pause, and the gate of send_text_event.
#include "utils/telemetry.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/build_settings.hpp"
#include "core/build_version.hpp"
#include "launcher/telemetry_inputs.hpp"
#include "utils/telemetry_sources.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "launcher/tuning.hpp"
#include "support/settings_file.hpp"
#include "support/telemetry_receiver.hpp"

namespace tarvelin::utils {
namespace {

using namespace std::chrono_literals;
using test::ServiceWorld;
using test::TelemetryInbox;

// Every test starts with no failures and no pause, on a clock that moves only when told.
class TelemetryTest : public ::testing::Test {
 protected:
  // Both values are globals that outlive a test, so they are reset before and after each one;
  // otherwise a leftover pause would silence sends in a later test.
  void SetUp() override {
    TELEMETRY_FAILURES = 0;
    TELEMETRY_PAUSED_UNTIL = 0;
  }
  void TearDown() override {
    TELEMETRY_FAILURES = 0;
    TELEMETRY_PAUSED_UNTIL = 0;
  }
  // Declared before the guard because members are initialised in declaration order and the guard
  // is built from this pointer. Tests keep it to move the time by hand.
  std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
  ScopedClock clock_guard{manual};
};

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  // ordered_json keeps the order of the parsed text, so this returns the keys as they were sent;
  // plain json would sort them and hide a change of order.
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

bool lower_hex(const std::string& s) {
  // An empty string passes too, so callers check the length separately.
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(TelemetryTest, PauseTableFollowsTheCountOfConsecutiveFailures) {
  // The first two failures are free. From the third the pause doubles from 60 to 480 seconds at
  // the sixth; the seventh would give 960 and is held at 900, as is every later row.
  struct Case {
    unsigned failures;
    std::uint64_t pause;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 60}, {4, 120}, {5, 240}, {6, 480}, {7, 900}, {8, 900}, {100, 900}, {255, 900}};
  for (const auto& c : cases) EXPECT_EQ(telemetry_pause_seconds(c.failures), c.pause) << c.failures;
}

TEST_F(TelemetryTest, EachFailureCountsAndFromTheThirdStartsItsOwnPause) {
  std::vector<std::string> lines;
  std::mutex m;
  log::ScopedCapture capture([&](log::Level level, std::string_view target, std::string_view message) {
    // The callback may run on whichever thread logs, so the vector is filled under a lock.
    std::lock_guard lock(m);
    if (level == log::Level::Debug && target == kTelemetryLogTarget) lines.emplace_back(message);
  });
  const std::uint64_t expected_pause[] = {0, 0, 60, 120, 240, 480, 900, 900};
  for (std::size_t i = 0; i < std::size(expected_pause); ++i) {
    // Seven seconds is shorter than any of the pauses, so from the fourth failure on each one
    // arrives while the previous pause still runs. It must still count and replace the old end
    // time with one measured from now.
    manual->advance(7s);  // every pause is measured from its own failure
    count_telemetry_failure();
    EXPECT_EQ(TELEMETRY_FAILURES.load(), i + 1);
    const std::uint64_t until = TELEMETRY_PAUSED_UNTIL.load();
    // Without a pause the stored end is plain 0, not the current time.
    EXPECT_EQ(until, expected_pause[i] ? telemetry_now_seconds() + expected_pause[i] : 0) << i + 1;
    EXPECT_EQ(telemetry_paused(), expected_pause[i] != 0);
  }
  // Eight failures, of which the first two set no pause and log nothing, leave six lines: index 0
  // is the third failure and index 5 the eighth.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "[Telemetry] Приёмник недоступен (3 неудач подряд), пауза 60 с");
  EXPECT_EQ(lines[5], "[Telemetry] Приёмник недоступен (8 неудач подряд), пауза 900 с");

  // Starting one below the top of a byte, the first round reaches 255 and the next two must stay
  // there. A wrap to 0 would drop the longest pause back to none.
  TELEMETRY_FAILURES = 254;
  for (int i = 0; i < 3; ++i) {
    // Longer than the 900 second cap, so each of these failures comes after the previous pause has
    // run out.
    manual->advance(1000s);
    count_telemetry_failure();
    EXPECT_EQ(TELEMETRY_FAILURES.load(), 255) << "saturates";
    EXPECT_EQ(TELEMETRY_PAUSED_UNTIL.load(), telemetry_now_seconds() + 900);
  }

  count_telemetry_success();
  EXPECT_EQ(TELEMETRY_FAILURES.load(), 0);
  EXPECT_EQ(TELEMETRY_PAUSED_UNTIL.load(), 0u);
  count_telemetry_failure();
  EXPECT_EQ(TELEMETRY_FAILURES.load(), 1);
  EXPECT_EQ(TELEMETRY_PAUSED_UNTIL.load(), 0u) << "one failure after a success sets no pause";
}

TEST_F(TelemetryTest, PauseEndsWhenTheWallClockReachesIt) {
  TELEMETRY_PAUSED_UNTIL = telemetry_now_seconds() + 60;
  EXPECT_TRUE(telemetry_paused());
  // The end is exclusive: with 60 seconds set, 59 elapsed still pauses and exactly 60 does not.
  manual->advance(59s);
  EXPECT_TRUE(telemetry_paused());
  manual->advance(1s);
  EXPECT_FALSE(telemetry_paused());
}

TEST_F(TelemetryTest, TheReceiverOpensTheEnvelopeWithItsPrivateKey) {
  ServiceWorld world;
  TelemetryInbox inbox(world.svc, world.telemetry());
  // Seeded with a count and a running pause so that the zeros checked after the post prove that
  // the success cleared them.
  TELEMETRY_FAILURES = 5;
  TELEMETRY_PAUSED_UNTIL = telemetry_now_seconds() + 100;  // posts ignore the pause; callers gate
  const std::string plain = text_event("e2|Steve|AAAAAAAA-BBBBBBBB-CCCCCCCC|10.0.0.2|v7.0.0|01:00:00 MSK|23:00:00 Local");
  EXPECT_EQ(plain, R"({"text":"e2|Steve|AAAAAAAA-BBBBBBBB-CCCCCCCC|10.0.0.2|v7.0.0|01:00:00 MSK|23:00:00 Local","type":"text"})");

  EXPECT_TRUE(runtime::block_on(post_telemetry(plain)));
  // The inbox yields the opened plain text, so equality here shows that the key, nonce and tag all
  // fit together.
  EXPECT_EQ(inbox.events(), std::vector<std::string>{plain});
  EXPECT_EQ(TELEMETRY_FAILURES.load(), 0) << "a 2xx answer clears the count";
  EXPECT_EQ(TELEMETRY_PAUSED_UNTIL.load(), 0u) << "and the pause";

  const auto requests = world.svc.find(test::hosts::api, "/api/telemetry", "POST");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].port, world.svc.port()) << "reached as the bare host on 443";
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "Tarvelin-Launcher/" + std::string(kLauncherVersion) + " (+" + build_settings().maker_web_address + ")");

  const auto env = nlohmann::ordered_json::parse(requests[0].body);
  // Parsing and dumping again reproduces the same bytes only when the body has no spare
  // whitespace, since ordered_json leaves the key order alone.
  EXPECT_EQ(requests[0].body, env.dump()) << "compact";
  EXPECT_EQ(keys_of(env), (std::vector<std::string>{"client", "data", "encrypted_key", "iv", "protection", "schema"}));
  EXPECT_EQ(env["client"].dump(), R"({"product":"Tarvelin Launcher","version":"v7.0.0"})");
  EXPECT_EQ(env["protection"].dump(), R"({"content_algorithm":"AES-256-GCM","key_algorithm":"RSA-OAEP-SHA256"})");
  EXPECT_EQ(env["schema"], "tarvelin.telemetry.v1");
  for (const char* field : {"data", "encrypted_key", "iv"}) EXPECT_TRUE(lower_hex(env[field])) << field;
  // Hex takes two characters per byte. GCM ciphertext is as long as its plain text, and the
  // 16-byte tag adds the other 32 characters. Likewise 512 characters are the 256 bytes of one
  // RSA-2048 block, and 24 are the 12-byte nonce.
  EXPECT_EQ(env["data"].get<std::string>().size(), 2 * plain.size() + 32);
  EXPECT_EQ(env["encrypted_key"].get<std::string>().size(), 512u);
  EXPECT_EQ(env["iv"].get<std::string>().size(), 24u);

  // A second post of the same event draws a fresh key and nonce.
  EXPECT_TRUE(runtime::block_on(post_telemetry(plain)));
  // Index 1 is the second post. Its plain text is identical, so all three fields can differ only
  // through new random values; repeating a nonce under one GCM key would break the encryption.
  const auto again = nlohmann::json::parse(inbox.bodies().at(1));
  EXPECT_NE(again["iv"], env["iv"]);
  EXPECT_NE(again["encrypted_key"], env["encrypted_key"]);
  EXPECT_NE(again["data"], env["data"]);
  EXPECT_EQ(inbox.events().size(), 2u);
}

TEST_F(TelemetryTest, RefusalsAndTransportErrorsCountAlike) {
  ServiceWorld world;
  TelemetryInbox inbox(world.svc, world.telemetry());
  struct Case {
    const char* what;
    int status;          // answer of the receiver
    bool refused_port;   // no receiver at all
  } cases[] = {{"404", 404, false}, {"503", 503, false}, {"connection refused", 200, true}};
  // Raised before each comparison, so all three kinds of failure must add exactly one to the same
  // count.
  std::uint8_t expected = 0;
  for (const auto& c : cases) {
    // In the refused-port row this answer of 200 is never given, because the connection fails
    // first.
    inbox.answer(c.status);
    if (c.refused_port)
      world.write_settings([&](nlohmann::ordered_json& doc) {
        // Points the launcher's connections at a port that refuses them. This has to be the last
        // row, since the setting is not put back within the loop.
        doc["connect_to"] = world.svc.connect_to_entries(world.svc.refused_port());
      });
    EXPECT_FALSE(runtime::block_on(post_telemetry(text_event(c.what)))) << c.what;
    EXPECT_EQ(TELEMETRY_FAILURES.load(), ++expected) << c.what;
  }
  // The clock has not moved during the test, so the end is exactly 60 seconds from now.
  EXPECT_EQ(TELEMETRY_PAUSED_UNTIL.load(), telemetry_now_seconds() + 60) << "the third failure pauses";
  // Only the 404 and 503 rows reached the receiver.
  EXPECT_EQ(inbox.posts(), 2u);
}

TEST_F(TelemetryTest, AnyTwoHundredAnswerCountsAsDeliveredWhateverItsBody) {
  ServiceWorld world;
  world.telemetry();
  for (int status : {200, 201, 204, 299}) {
    // Set again for each status, so every one of them has to clear the count and pause by itself.
    TELEMETRY_FAILURES = 3;
    TELEMETRY_PAUSED_UNTIL = telemetry_now_seconds() + 60;
    // Apart from 204, which carries no body, the answer is a mebibyte of spaces before "{}":
    // neither the size nor the content of a body may turn a delivery into a failure.
    world.svc.on(test::hosts::api, "POST", "/api/telemetry",
                 test::Reply::json(status == 204 ? "" : std::string(1 << 20, ' ') + "{}", status));
    EXPECT_TRUE(runtime::block_on(post_telemetry(text_event("x")))) << status;
    EXPECT_EQ(TELEMETRY_FAILURES.load(), 0) << status;
    EXPECT_EQ(TELEMETRY_PAUSED_UNTIL.load(), 0u) << status;
  }
  // 300 is the first status past the accepted range. The last success left the count at 0, so this
  // failure makes it 1.
  world.svc.on(test::hosts::api, "POST", "/api/telemetry", test::Reply::status_only(300));
  EXPECT_FALSE(runtime::block_on(post_telemetry(text_event("x"))));
  EXPECT_EQ(TELEMETRY_FAILURES.load(), 1);
}

TEST_F(TelemetryTest, TheFiveSecondLimitEndsAStalledPost) {
  ServiceWorld world;
  world.telemetry();
  world.svc.on(test::hosts::api, "POST", "/api/telemetry", test::Reply::status_only(200).hang());
  // Measured on the real steady clock, because the manual clock stands still unless a test
  // advances it and could not show how long the post took.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(runtime::block_on(post_telemetry(text_event("slow"))));
  const auto took = std::chrono::steady_clock::now() - started;
  // Slightly under five seconds, to allow for timer rounding while still catching a post that
  // gives up early.
  EXPECT_GE(took, 4900ms);
  // Far below the hang it ends (the double never answers); the slack is for a loaded machine.
  EXPECT_LT(took, 30s);
  EXPECT_EQ(TELEMETRY_FAILURES.load(), 1);
}

// The public half of a fresh key, as PEM; the key pair itself is dropped.
std::string public_pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The pointer leads into the BIO's own buffer, so the text must be copied before BIO_free. The
  // function also takes ownership of the key and frees it; callers must not use it afterwards.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

std::string pem_of_rsa(int bits) {
  // EVP_PKEY_Q_keygen reads the RSA size from its variable arguments as a size_t. No conversion
  // happens there, so passing the int without the cast would be undefined behaviour.
  return public_pem_of(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

// An Ed25519 key is valid PEM and loads well, but it can only sign, so it fails later than the
// malformed texts do.
std::string pem_of_ed25519() { return public_pem_of(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")); }

TEST_F(TelemetryTest, AKeyThatCannotSealSendsNothingAndCountsNothing) {
  ServiceWorld world;
  TelemetryInbox inbox(world.svc, world.telemetry());
  // Two sits just below the first pause: a counted failure would give 3 and a success 0, so an
  // unchanged 2 rules out both. In the small-key row, OAEP with SHA-256 needs 2 * 32 + 2 = 66
  // bytes of padding, more than the 64 bytes of a 512-bit key.
  TELEMETRY_FAILURES = 2;
  struct Case {
    const char* what;
    std::string pem;
  } cases[] = {
      {"not PEM", "garbage"},
      {"cut short", build_settings().telemetry_public_key.substr(0, 200)},
      {"RSA too small for OAEP with SHA-256", pem_of_rsa(512)},
      {"not RSA", pem_of_ed25519()},
  };
  for (const auto& c : cases) {
    BuildSettings s = build_settings();
    s.telemetry_public_key = c.pem;
    // Lives for one round only, so the replaced key applies to just this post.
    ScopedBuildSettings guard(s);
    EXPECT_FALSE(runtime::block_on(post_telemetry(text_event("x")))) << c.what;
    EXPECT_EQ(TELEMETRY_FAILURES.load(), 2) << c.what;
  }
  EXPECT_EQ(inbox.posts(), 0u);
}

TEST_F(TelemetryTest, SendTextEventHonoursThePauseAndTheEventsSwitch) {
  ScopedTelemetrySources wired(launcher_telemetry_sources());
  ServiceWorld world;
  TelemetryInbox inbox(world.svc, world.telemetry());
  // The live settings are global and this test overwrites them several times, so they are kept
  // here and stored back at the end.
  const auto saved = LIVE_SETTINGS.read();

  TELEMETRY_FAILURES = 4;
  TELEMETRY_PAUSED_UNTIL = telemetry_now_seconds() + 120;
  runtime::block_on(send_text_event("e2|paused"));
  EXPECT_EQ(inbox.posts(), 0u) << "a paused send posts nothing";
  EXPECT_EQ(TELEMETRY_FAILURES.load(), 4) << "and leaves the count alone";

  // Moves exactly to the end of the pause, leaving the events switch as the only thing that can
  // hold back the next send.
  manual->advance(120s);
  apply_live_settings(nlohmann::json{{"telemetry", {{"events", false}}}});
  runtime::block_on(send_text_event("e2|switched off"));
  EXPECT_EQ(inbox.posts(), 0u) << "events switch off";

  // Names only the other two switches, both off. The send goes through, so a missing "events"
  // counts as on and text events do not depend on the others.
  apply_live_settings(nlohmann::json{{"telemetry", {{"security", false}, {"crash_reports", false}}}});
  runtime::block_on(send_text_event("e2|sent"));
  // A single event also proves that the two held-back texts were dropped, not queued for later.
  EXPECT_EQ(inbox.events(), std::vector<std::string>{R"({"text":"e2|sent","type":"text"})"});
  EXPECT_EQ(TELEMETRY_FAILURES.load(), 0);

  // The form for callers on the blocking pool gates alike.
  TELEMETRY_PAUSED_UNTIL = telemetry_now_seconds() + 60;
  send_text_event_blocking("e4|paused");
  EXPECT_EQ(inbox.posts(), 1u);
  TELEMETRY_PAUSED_UNTIL = 0;
  apply_live_settings(nlohmann::json{{"telemetry", {{"events", false}}}});
  send_text_event_blocking("e4|switched off");
  EXPECT_EQ(inbox.posts(), 1u);
  // With no live settings at all, events are sent.
  LIVE_SETTINGS.store(std::nullopt);
  send_text_event_blocking("e4|sent");
  EXPECT_EQ(inbox.events().back(), R"({"text":"e4|sent","type":"text"})");
  LIVE_SETTINGS.store(saved);
}

TEST_F(TelemetryTest, CrashEventCarriesTheReportInBase64) {
  // The length is passed explicitly because the first byte is NUL, where a plain C string would
  // end. The bytes 00 FF 10 split into the six-bit values 0, 15, 60 and 16, which base64 writes as
  // "AP8Q".
  EXPECT_EQ(crash_event("e6|cap", std::string("\x00\xff\x10", 3), "crash-1.txt"),
            R"({"caption":"e6|cap","file_b64":"AP8Q","filename":"crash-1.txt","type":"crash"})");
  // Quotes, backslashes and line breaks are escaped by JSON, so the text cannot break out of its
  // field.
  EXPECT_EQ(text_event("a\"b\\c\n"), R"({"text":"a\"b\\c\n","type":"text"})");
}

}  // namespace
}  // namespace tarvelin::utils
