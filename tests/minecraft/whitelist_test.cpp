// The signed anticheat whitelist: envelope checks, refreshes against the service double with
// the cache file, the published state and the two queries.
#include "minecraft/whitelist.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/build_settings.hpp"
#include "core/clock.hpp"
#include "core/json_record.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "launcher/tuning.hpp"
#include "support/child_process.hpp"
#include "support/log_lines.hpp"
#include "support/settings_file.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using test::hosts::download;

constexpr std::string_view kPath = "/cloud/anticheat_whitelist.json";
// Log target that LogLines filters by, so lines from other parts do not disturb the exact
// comparisons.
constexpr std::string_view kTarget = "Tarvelin::minecraft::whitelist";
// In seconds, the unit of fetched_at, expires and the now value of the fixtures.
constexpr std::uint64_t kDay = 86'400;

// An envelope as the maker's tool writes it, with every part open to change.
struct EnvelopeParts {
  std::string payload_text = "{}";
  // None leaves the key out of the document, which differs from an empty string; the cases try
  // both.
  std::optional<std::string> alg = "ed25519";
  std::optional<std::string> kid{};  // none: the signing key's id
  std::optional<std::string> payload_field{};  // replaces the Base64 payload
  std::optional<std::string> sig{};          // replaces the signature
  // Signs the encoded text instead of the payload's own bytes, which the check must refuse.
  bool sign_base64_text = false;
};

// Builds the document around one payload text. The signature covers that text before encoding, so
// replacing payload_field or sig changes one part while the rest stays as it was.
std::string envelope(const test::SigningKey& key, const EnvelopeParts& parts) {
  nlohmann::ordered_json doc;
  if (parts.alg) doc["alg"] = *parts.alg;
  doc["kid"] = parts.kid.value_or(key.kid());
  const std::string encoded = test::base64(parts.payload_text);
  doc["payload"] = parts.payload_field.value_or(encoded);
  // The signature is made from payload_text even when payload_field replaces what is sent.
  doc["sig"] = parts.sig.value_or(key.sign(parts.sign_base64_text ? encoded : parts.payload_text));
  return doc.dump();
}

// Cuts fractions of a second off, as the envelope and the cache file hold whole seconds.
std::uint64_t unix_seconds(Clock::Wall t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

// Replaces the stored live settings as a whole: everything outside the anticheat part goes back to
// its default.
void set_anticheat(const AnticheatTuning& anticheat) {
  LiveSettings live;
  live.tuning.anticheat = anticheat;
  LIVE_SETTINGS.store(live);
}

// These three values outlive a test, so the fixtures clear them both before and after. The live
// settings go as well, which means set_anticheat has to be called after this.
void forget_whitelist_state() {
  WHITELIST.store(std::nullopt);
  WHITELIST_STATUS.store(std::nullopt);
  LIVE_SETTINGS.store(std::nullopt);
}

// Envelopes checked with the test keys as the whitelist keyring.
class Envelope : public ::testing::Test {
 protected:
  Envelope() : settings_(with_test_keys()) {}

  BuildSettings with_test_keys() const {
    BuildSettings s = build_settings();
    // Drops the keys the build came with, so that signatures are accepted from the test keyring
    // alone.
    s.whitelist_keys.clear();
    for (const auto& e : keys.whitelist_keyring()) s.whitelist_keys.push_back({e.kid, e.key});
    return s;
  }

  // Must stay declared before settings_: members are initialised in declaration order, and
  // with_test_keys() reads the keys while settings_ is being built.
  test::TestKeys keys;
  ScopedBuildSettings settings_;
};

TEST_F(Envelope, CasesInOrderOfTheChecks) {
  // The check takes the time as an argument, so a fixed number gives exact limits without any
  // clock.
  constexpr std::uint64_t now = 1'800'000'000;
  const auto& current = keys.whitelist();
  const auto& reserve = keys.key("whitelist-reserve");
  struct Case {
    std::string name;
    std::string body;
    std::string error;  // empty: accepted; else the error begins with it
  };
  // A genuine signature shortened by one byte. It is still valid Base64, 84 characters for 63
  // bytes, so the refusal has to come from the length check and not from decoding.
  const std::string sixty_three = test::base64(current.sign_raw("x").substr(0, 63));
  // Each entry changes one thing in an otherwise good document. An empty kid still finds the
  // reserve key, while a kid that names no key is refused even though the signature itself is
  // genuine. The text e30 is {} in Base64 without its padding and is not accepted. An expires
  // equal to now, 1800000000, still holds; 1799999999 has run out. A payload that is not JSON
  // carries a valid signature, so parsing alone can refuse it.
  const std::vector<Case> cases = {
      {"empty payload object", envelope(current, {}), ""},
      {"alg missing", envelope(current, {.alg = std::nullopt}), ""},
      {"alg empty", envelope(current, {.alg = ""}), ""},
      {"alg in capitals", envelope(current, {.alg = "ED25519"}), "алгоритм ED25519 не поддерживается"},
      {"empty kid, reserve key", envelope(reserve, {.kid = ""}), ""},
      {"reserve kid", envelope(reserve, {}), ""},
      {"kid of no key", envelope(current, {.kid = "whitelist-2030"}), "подпись: неизвестный ключ подписи «whitelist-2030»"},
      {"signed over the Base64 text", envelope(current, {.payload_text = "{\"version\":1}", .sign_base64_text = true}),
       "подпись: подпись не сошлась"},
      {"63-byte signature", envelope(current, {.sig = sixty_three}), "подпись: подпись должна быть 64 байта"},
      {"signature not Base64", envelope(current, {.sig = "***"}), "подпись: подпись не base64: "},
      {"payload not Base64", envelope(current, {.payload_field = "e30"}), "содержимое не base64: "},
      {"payload not JSON", envelope(current, {.payload_text = "not json"}), "содержимое не разобрано: "},
      {"payload of the wrong shape", envelope(current, {.payload_text = "[1]"}), "содержимое не разобрано: invalid type"},
      {"pack without digest", envelope(current, {.payload_text = R"({"allowed_resourcepacks":[{"name":"x"}]})"}),
       "содержимое не разобрано: missing field `sha256`"},
      {"repeated payload key", envelope(current, {.payload_text = R"({"expires":0,"expires":1})"}),
       "содержимое не разобрано: duplicate field `expires`"},
      {"other keys ignored", envelope(current, {.payload_text = R"({"processes":["x"],"x":{"y":1}})"}), ""},
      {"expires equal to now", envelope(current, {.payload_text = cat("{\"expires\":", now, "}")}), ""},
      {"expires a second before now", envelope(current, {.payload_text = cat("{\"expires\":", now - 1, "}")}),
       cat("истёк срок действия (", now - 1, ")")},
      {"body not JSON", "{", "файл не разобран: "},
      {"body without sig", R"({"payload":"e30="})", "файл не разобран: missing field `sig`"},
      {"repeated envelope key", R"({"payload":"e30=","payload":"e30=","sig":""})", "файл не разобран: duplicate field `payload`"},
  };
  for (const auto& c : cases) {
    auto got = verify_whitelist_envelope(c.body, now);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << (got ? "" : got.error());
    } else {
      // Stops the test here, because the next line reads the error, which an accepted envelope
      // does not have.
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().starts_with(c.error)) << c.name << ": " << got.error();
    }
  }
}

TEST_F(Envelope, PayloadFieldsAreRead) {
  const std::string payload =
      R"({"version":3,"generated":10,"expires":0,"bypass_nicknames":["Admin"],"allowed_resourcepacks":[{"sha256":"AB","name":"Faithful"},{"sha256":"cd"}]})";
  // The time is 5 and expires is 0, yet the envelope is accepted: zero means no end date.
  auto got = verify_whitelist_envelope(envelope(keys.whitelist(), {.payload_text = payload}), 5);
  ASSERT_TRUE(got) << got.error();
  // The digest keeps its capitals as written, since folding is left to the queries, and a pack
  // without a name gets an empty one.
  EXPECT_EQ(*got, (WhitelistPayload{3, 10, 0, {"Admin"}, {{"AB", "Faithful"}, {"cd", ""}}}));
}

// Refreshes against the double, on a clock that stands still.
class Refresh : public ::testing::Test {
 protected:
  // Clears the process-wide state before each test and takes the time from the manual clock. That
  // clock stands still, so ages computed from now are exact to the second.
  Refresh() : clock_(std::make_shared<ManualClock>()), scoped_clock_(clock_) {
    forget_whitelist_state();
    now = unix_seconds(clock_->wall_now());
  }
  ~Refresh() override { forget_whitelist_state(); }

  fs::path cache_file() const { return world.home.data_home() / "Tarvelin" / "whitelist_signed.json"; }
  // Puts a copy in place without a refresh, in the same record form, so a test can choose its age
  // freely.
  void write_cache(const std::string& body, std::uint64_t fetched_at) const {
    test::write_text(cache_file(), json::to_string(CachedWhitelist{body, fetched_at}));
  }
  // A test that does not call this gets a 404 for the whitelist, which is how the failed downloads
  // below come about.
  void serve(const std::string& body) { world.svc.on(download, "GET", std::string(kPath), test::Reply::json(body)); }
  std::string signed_payload(const std::string& payload) const {
    return envelope(world.keys.whitelist(), {.payload_text = payload});
  }

  test::ServiceWorld world;
  std::shared_ptr<ManualClock> clock_;
  ScopedClock scoped_clock_;
  std::uint64_t now = 0;
};

TEST_F(Refresh, FreshDownloadIsCachedAndPublished) {
  // Has to exist before the refresh, since it collects the lines logged during its lifetime.
  test::LogLines lines{std::string{kTarget}};
  const std::string body = signed_payload(
      R"({"generated":7,"expires":0,"bypass_nicknames":["Admin","Mod"],"allowed_resourcepacks":[{"sha256":"x"}]})");
  serve(body);
  refresh_whitelist_blocking();

  // In order: state, reason, generated, expires, then the number of nicknames and of packs.
  EXPECT_EQ(current_whitelist_status(), (WhitelistStatus{"ok", "", 7, 0, 2, 1}));
  ASSERT_TRUE(WHITELIST.read());
  EXPECT_EQ(WHITELIST.read()->bypass_nicknames, (std::vector<std::string>{"Admin", "Mod"}));
  // The body is kept as the exact text received, escaped into a JSON string. The signature can
  // therefore be checked again when the copy is read back.
  EXPECT_EQ(test::read_text(cache_file()), cat(R"({"body":)", nlohmann::json(body).dump(), R"(,"fetched_at":)", now, "}"));
  // The cache is written by way of a temporary file, and none may be left once the refresh
  // returns.
  EXPECT_FALSE(fs::exists(files::temp_path_for(cache_file())));
  EXPECT_EQ(lines.at(log::Level::Info),
            std::vector<std::string>{"[AntiCheat] Вайтлист проверен: 2 ников без античита, 1 ресурспаков"});

  auto requests = world.svc.find(download, kPath);
  ASSERT_EQ(requests.size(), 1u);
  // The query carries the current second, so the address changes over time.
  EXPECT_EQ(requests[0].query, cat("t=", now));
  EXPECT_EQ(requests[0].header("User-Agent"), "Tarvelin Launcher");
  // The whitelist is asked for without the launcher's authentication header.
  EXPECT_FALSE(requests[0].header("x-launcher-auth"));
}

TEST_F(Refresh, FailedDownloadFallsBackToAYoungVerifiedCache) {
  const std::string good = signed_payload(R"({"generated":1,"bypass_nicknames":["a"]})");
  const std::string expired = signed_payload(cat("{\"expires\":", now - 10, "}"));
  const std::string not_found = "сервер ответил 404 Not Found";
  struct Case {
    std::string name;
    // Holds raw text and not a record, so that a case can also supply a file that does not parse.
    std::optional<std::string> cache;  // the whole cache file; none: no file
    std::uint64_t cache_days = 14;
    std::string state;
  };
  auto record = [](const std::string& body, std::uint64_t at) { return json::to_string(CachedWhitelist{body, at}); };
  // The age limit is inclusive: with 14 days, 1209600 seconds, a copy of exactly that age is
  // taken. A fetch time in the future must not wrap around in unsigned arithmetic; it counts as
  // age 0 and passes even with 0 days. The expired payload was fetched 20 seconds ago and ran out
  // 10 seconds ago, so it was good on arrival and expiry is judged again on use.
  const std::vector<Case> cases = {
      {"cache an hour old", record(good, now - 3600), 14, "cached"},
      {"cache exactly 14 days old", record(good, now - 14 * kDay), 14, "cached"},
      {"fetched in the future counts as age 0", record(good, now + 5 * kDay), 0, "cached"},
      {"no cache days, fetched now", record(good, now), 0, "cached"},
      {"no cache days, fetched a second ago", record(good, now - 1), 0, "rejected"},
      {"cache 15 days old", record(good, now - 15 * kDay), 14, "rejected"},
      {"cached payload expired since", record(expired, now - 20), 14, "rejected"},
      {"cached signature broken", record(envelope(world.keys.whitelist(), {.sig = test::base64(std::string(64, 'x'))}), now), 14, "rejected"},
      {"corrupt cache file", std::string("{\"body\":"), 14, "rejected"},
      {"cache without fetched_at", std::string(R"({"body":"x"})"), 14, "rejected"},
      {"no cache file", std::nullopt, 14, "rejected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case published, and its live settings with it; that is why the
    // tuning is stored afterwards.
    forget_whitelist_state();
    AnticheatTuning tuning;
    tuning.whitelist_cache_days = c.cache_days;
    set_anticheat(tuning);
    fs::remove(cache_file());
    if (c.cache) test::write_text(cache_file(), *c.cache);
    const std::string before = test::read_text(cache_file());

    refresh_whitelist_blocking();
    const WhitelistStatus status = current_whitelist_status();
    EXPECT_EQ(status.state, c.state);
    // Holds for the rejected cases too: what was wrong with the cached copy does not appear in the
    // reason, the failed download does.
    EXPECT_EQ(status.reason, not_found);
    EXPECT_EQ(test::read_text(cache_file()), before);  // a failed download never touches the cache
    if (c.state == "cached") {
      EXPECT_EQ(status.nicknames, 1u);
      EXPECT_EQ(status.generated, 1u);
    } else {
      EXPECT_EQ(status, (WhitelistStatus{"rejected", not_found, 0, 0, 0, 0}));
      // After a rejection there is a published whitelist, but an empty one. That differs from the
      // state before the first refresh, where none is stored.
      ASSERT_TRUE(WHITELIST.read());
      EXPECT_EQ(*WHITELIST.read(), WhitelistPayload{});
    }
  }
}

TEST_F(Refresh, ReasonIsAlwaysTheFreshError) {
  struct Case {
    std::string name;
    std::function<void()> serve;
    std::string reason_start;
  };
  const std::vector<Case> cases = {
      {"bad signature", [&] { serve(envelope(world.keys.whitelist(), {.kid = "whitelist-2030"})); },
       "подпись: неизвестный ключ подписи «whitelist-2030»"},
      {"server error", [&] { world.svc.on(download, "GET", std::string(kPath), test::Reply::text("x", 503)); },
       "сервер ответил 503 Service Unavailable"},
      {"not an envelope", [&] { serve("[]"); }, "файл не разобран: invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise the answer of the previous case could still be served.
    world.svc.clear_routes();
    c.serve();
    // The copy is young enough and correctly signed but its payload has expired, so both sources
    // fail in each case. The reason must still come from the download and not mention the expiry.
    write_cache(signed_payload(cat("{\"expires\":", now - 1, "}")), now);
    test::LogLines lines{std::string{kTarget}};
    refresh_whitelist_blocking();
    const WhitelistStatus status = current_whitelist_status();
    EXPECT_EQ(status.state, "rejected");
    EXPECT_TRUE(status.reason.starts_with(c.reason_start)) << status.reason;
    // The single warning repeats the published reason word for word, so the log and the status
    // cannot disagree.
    EXPECT_EQ(lines.at(log::Level::Warn), std::vector<std::string>{cat("[AntiCheat] Вайтлист не принят (", status.reason, "), строгий режим")});
  }
}

TEST_F(Refresh, CachedCopyIsLoggedWithTheFreshError) {
  // An empty payload object is enough for a valid copy; no route is set, so the download fails
  // with 404.
  write_cache(signed_payload("{}"), now);
  test::LogLines lines{std::string{kTarget}};
  refresh_whitelist_blocking();
  EXPECT_EQ(lines.at(log::Level::Warn),
            std::vector<std::string>{"[AntiCheat] Вайтлист не загружен (сервер ответил 404 Not Found), взята проверенная копия"});
}

// A body over the cap is unreadable however well it is signed: the cached copy serves, with
// the cap in its reason; a body of exactly the cap is read and verified.
TEST_F(Refresh, TheDownloadIsCappedLikeEveryOtherDocument) {
  EXPECT_EQ(kWhitelistBodyLimit, utils::FetchLimits{}.max_bytes);
  // Brings a signed envelope to an exact size. The filler goes into an extra key of the envelope,
  // outside the payload, so the signature stays valid and the key itself is ignored.
  auto padded = [&](std::size_t size, std::uint64_t generated) {
    auto doc = nlohmann::ordered_json::parse(signed_payload(cat("{\"generated\":", generated, "}")));
    // The empty value comes first so that the measured length already includes the key and its
    // quotes. If that is 300 bytes and 1000 are wanted, 700 spaces follow, each one byte long. The
    // wanted size must not be below the measured one, or the subtraction would wrap.
    doc["padding"] = "";
    doc["padding"] = std::string(size - doc.dump().size(), ' ');
    return doc.dump();
  };
  write_cache(signed_payload(R"({"generated":1})"), now);
  // The three documents carry generated values 1, 2 and 3, which tell below whose content was
  // published: 1 is the cached copy, 2 the oversized body, 3 the one of exactly the limit.
  serve(padded(kWhitelistBodyLimit + 1, 2));
  refresh_whitelist_blocking();
  WhitelistStatus status = current_whitelist_status();
  EXPECT_EQ(status.state, "cached");
  EXPECT_EQ(status.generated, 1u);
  EXPECT_TRUE(status.reason.starts_with("чтение: response body for url (")) << status.reason;
  // The address in the middle depends on the double, so only the two ends of the message are
  // compared.
  EXPECT_TRUE(status.reason.ends_with(cat(") is larger than ", kWhitelistBodyLimit, " bytes"))) << status.reason;

  serve(padded(kWhitelistBodyLimit, 3));
  refresh_whitelist_blocking();
  status = current_whitelist_status();
  EXPECT_EQ(status.state, "ok");
  EXPECT_EQ(status.generated, 3u);
}

TEST_F(Refresh, UnreachableServer) {
  // Each entry maps a host and port to the place really connected to. The one for the download
  // host is pointed at a port that refuses connections, so the request fails before there is any
  // HTTP status. The other hosts keep their entries.
  world.write_settings([&](nlohmann::ordered_json& s) {
    auto& entries = s["connect_to"];
    for (auto& entry : entries) {
      std::string text = entry.get<std::string>();
      if (text.starts_with(cat(download, ":"))) entry = cat(download, ":443:127.0.0.1:", world.svc.refused_port());
    }
  });
  refresh_whitelist_blocking();
  const WhitelistStatus status = current_whitelist_status();
  // No cache file was written in this test, so nothing is left to fall back on.
  EXPECT_EQ(status.state, "rejected");
  EXPECT_TRUE(status.reason.starts_with("сервер недоступен: ")) << status.reason;
}

TEST_F(Refresh, RejectedRefreshLeavesOnlyTheLiveExemptions) {
  serve(signed_payload(R"({"bypass_nicknames":["FromList"],"allowed_resourcepacks":[{"sha256":")" +
                       std::string(64, 'a') + R"("}]})"));
  refresh_whitelist_blocking();
  // The list says FromList; the query ignores case.
  ASSERT_TRUE(is_bypass_nickname("fromlist"));
  ASSERT_TRUE(is_allowed_pack_digest(std::string(64, 'a')));

  AnticheatTuning tuning;
  tuning.bypass_nicknames = {"LiveNick"};
  tuning.allowed_resourcepacks = {{std::string(64, 'b'), "live"}};
  set_anticheat(tuning);
  world.svc.clear_routes();
  // The first refresh stored its download, and that copy would be taken as cached. Both the routes
  // and the file have to go before the next refresh can be rejected.
  fs::remove(cache_file());
  refresh_whitelist_blocking();
  ASSERT_EQ(current_whitelist_status().state, "rejected");
  // The rejection replaces the earlier list instead of keeping it, while exemptions from the live
  // settings do not depend on the whitelist and stay in force.
  EXPECT_FALSE(is_bypass_nickname("fromlist"));
  EXPECT_FALSE(is_allowed_pack_digest(std::string(64, 'a')));
  EXPECT_TRUE(is_bypass_nickname("livenick"));
  EXPECT_TRUE(is_allowed_pack_digest(std::string(64, 'b')));
}

// Publishes whitelists directly, so neither a server nor a cache file takes part.
class Queries : public ::testing::Test {
 protected:
  Queries() { forget_whitelist_state(); }
  ~Queries() override { forget_whitelist_state(); }
};

TEST_F(Queries, DigestsAndNames) {
  const std::string live_digest(64, 'c');
  // Well formed, but in neither list despite its name, so the query for it must answer false.
  const std::string listed = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  AnticheatTuning tuning;
  tuning.bypass_nicknames = {"Live_One"};
  tuning.allowed_resourcepacks = {{live_digest, ""}};
  set_anticheat(tuning);
  // The signed entries carry outer spaces and capitals on purpose. Together with the padded
  // queries below, this shows that both sides are trimmed and lowercased before comparing.
  publish_whitelist(WhitelistPayload{0, 0, 0, {"  Signed_Nick  "}, {{"  " + std::string(listed.size(), 'D') + " ", "Dark"}}},
                    "ok", "");
  std::string upper = listed;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  struct DigestCase {
    std::string digest;
    bool allowed;
  };
  // A digest has to match in full: 64 times d is allowed through the signed list, while 63 or 65
  // of them are not, so neither a prefix nor a longer text passes.
  const std::vector<DigestCase> digests = {
      {live_digest, true},
      {" " + std::string(64, 'C') + "\t", true},
      {std::string(64, 'd'), true},
      {std::string(63, 'd'), false},
      {std::string(65, 'd'), false},
      {std::string(63, 'c'), false},
      {listed, false},
      {"", false},
  };
  for (const auto& c : digests) EXPECT_EQ(is_allowed_pack_digest(c.digest), c.allowed) << c.digest;

  struct NameCase {
    std::string name;
    bool bypass;
  };
  // One name comes from the live settings and one from the signed list, each in several spellings.
  // Part of a name does not match, and a name that is blank after trimming gets no exemption.
  const std::vector<NameCase> names = {
      {"live_one", true}, {"  LIVE_ONE ", true}, {"signed_nick", true}, {"Signed_Nick", true},
      {"signed", false},  {"", false},           {"   ", false},
  };
  for (const auto& c : names) EXPECT_EQ(is_bypass_nickname(c.name), c.bypass) << c.name;

  // A listed pack with an empty name gets a placeholder, which keeps it apart from a digest that
  // is in no list and yields a question mark.
  EXPECT_EQ(allowed_pack_display_name(live_digest), "(без имени)");
  EXPECT_EQ(allowed_pack_display_name(std::string(64, 'd')), "Dark");
  EXPECT_EQ(allowed_pack_display_name(std::string(64, 'e')), "?");
}

TEST_F(Queries, StatusBeforeTheFirstRefreshIsUnknown) {
  EXPECT_EQ(json::to_string(current_whitelist_status()),
            R"({"state":"unknown","reason":"","generated":0,"expires":0,"nicknames":0,"packs":0})");
  // The payload's first number, the version 1, does not appear in the status. Generated 5 and
  // expires 9 are copied, and the lists are reduced to their lengths, 2 and 1.
  publish_whitelist(WhitelistPayload{1, 5, 9, {"a", "b"}, {{"x", ""}}}, "cached", "сервер ответил 404 Not Found");
  EXPECT_EQ(json::to_string(current_whitelist_status()),
            R"({"state":"cached","reason":"сервер ответил 404 Not Found","generated":5,"expires":9,"nicknames":2,"packs":1})");
}

}  // namespace
}  // namespace tarvelin::minecraft
