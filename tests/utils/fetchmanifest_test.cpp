// Release information from its three sources, asked in order against the service double.
#include "utils/fetchmanifest.hpp"

#include <gtest/gtest.h>

#include "support/log_lines.hpp"
#include "support/release_publisher.hpp"
#include "support/settings_file.hpp"

namespace tarvelin::utils {
namespace {

using test::hosts::download;
using test::hosts::github_api;
using test::hosts::github_raw;
using test::Reply;

const std::string kRepo = test::kMakerRepo;
const std::string kApiPath = "/repos/" + kRepo + "/releases/latest";
const std::string kRawPath = "/" + kRepo + "/main/latest.json";
const std::string kRecord =
    R"({"tag_name":"v7.1.0","assets":[{"name":"Tarvelin-7.1.0.exe","browser_download_url":"https://github.test/x"}]})";

// Log lines here read as level, this target, a colon and the message. The expectations below
// rebuild them in that form.
constexpr std::string_view kTarget = "Tarvelin::utils::fetchmanifest";

// The three sources as the log names them: without the t query that the requests to the second and
// third carry.
std::string api_source() { return "https://api.github.test" + kApiPath; }
std::string raw_source() { return "https://raw.github.test" + kRawPath; }
std::string dl_source() { return "https://dl.tarvelin.test/latest.json"; }

TEST(ReleaseRecord, ReadsStrictlyButSkipsUnknownKeys) {
  // Unknown keys pass, but a missing, repeated or mistyped known key fails the whole record, down
  // to the fields of a single asset.
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {kRecord, true},
      {R"({"tag_name":"7.1.0","assets":[],"draft":false,"author":{"login":"x"}})", true},
      {R"({"tag_name":"7.1.0"})", false},                                     // no assets
      {R"({"assets":[]})", false},                                            // no tag
      {R"({"tag_name":"7.1.0","tag_name":"7.2.0","assets":[]})", false},      // repeated key
      {R"({"tag_name":7,"assets":[]})", false},                               // wrong type
      {R"({"tag_name":"7.1.0","assets":[{"name":"a.exe"}]})", false},         // asset without address
      {"<html>rate limited</html>", false},
  };
  for (const auto& c : cases) {
    auto read = json::read<GithubRelease>(c.text);
    EXPECT_EQ(read.has_value(), c.ok) << c.text << (read ? "" : " → " + read.error());
  }
  // The table shows only that a record is accepted. This checks that its values arrive in the
  // right fields.
  auto read = json::read<GithubRelease>(kRecord);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->assets.size(), 1u);
  EXPECT_EQ(read->assets[0].name, "Tarvelin-7.1.0.exe");
  EXPECT_EQ(read->assets[0].browser_download_url, "https://github.test/x");
}

TEST(ReleaseRecord, VersionTextDropsLettersBeforeTrimming) {
  const std::pair<std::string, std::string> cases[] = {
      {"v7.1.0", "7.1.0"}, {"VV7.1.0 ", "7.1.0"}, {"  v7.1.0", "v7.1.0"}, {"vvv", ""}, {"   ", ""}, {"7.0", "7.0"}};
  // Leading v and V go first, blanks second. "VV7.1.0 " becomes "7.1.0 " and then "7.1.0", while "
  // v7.1.0" begins with a blank, so its v stays. Trimming first would give "7.1.0" for both.
  for (const auto& [tag, version] : cases) EXPECT_EQ(release_version_text(tag), version) << tag;
}

TEST(FetchReleaseInfo, AsksTheApiFirstWithoutAQuery) {
  test::ServiceWorld world;
  // Makes the release available from the service double, so a call that went on to a later source
  // would also succeed; only the request counts below show where it stopped.
  test::publish_release(world.svc, "v7.1.0", {{"Tarvelin-7.1.0.exe", "MZ"}});
  test::LogLines log;
  auto release = fetch_release_info();
  ASSERT_TRUE(release);
  EXPECT_EQ(release->tag_name, "v7.1.0");
  auto asked = world.svc.find(github_api, kApiPath);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].query, "");
  EXPECT_EQ(asked[0].header("User-Agent"), "Tarvelin Launcher");
  // The first usable answer ends the search, so the second source sees no request at all.
  EXPECT_EQ(world.svc.count(github_raw, kRawPath), 0u);
  EXPECT_EQ(log.starting("INFO " + std::string(kTarget)),
            std::vector<std::string>{"INFO " + std::string(kTarget) +
                                     ": [Update] Сведения о выпуске получены с " + api_source()});
}

// Each way the first source can fail makes one WARN line and sends the call to the next one.
TEST(FetchReleaseInfo, EachFailingSourceIsLoggedAndTheNextAsked) {
  // warn is only the beginning of the expected line, because for an unreadable record the parser's
  // own error text follows.
  struct Case {
    const char* what;
    Reply api;
    std::string warn;
  };
  // The 403 body is valid JSON, yet the warning names the status, so the status decides before the
  // content. The padded record carries v9.9.9: had it been taken, the tag check below would show
  // it.
  const Case cases[] = {
      {"rate limit", Reply::json(R"({"message":"rate limited"})", 403), "[Update] " + api_source() + " ответил 403 Forbidden"},
      {"empty tag", Reply::json(R"({"tag_name":"","assets":[]})"), "[Update] Пустой ответ с " + api_source()},
      {"html page", Reply::text("<html>hello</html>"), "[Update] Неразбираемый ответ с " + api_source() + ": "},
      {"no assets", Reply::json(R"({"tag_name":"v7.1.0"})"), "[Update] Неразбираемый ответ с " + api_source() + ": "},
      // A well-formed record padded past the cap is not read, let alone taken.
      {"longer than the cap",
       Reply::json(R"({"tag_name":"v9.9.9","assets":[]})" + std::string(kReleaseRecordLimit, ' ')),
       "[Update] Неразбираемый ответ с " + api_source() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ServiceWorld world;
    test::publish_release(world.svc, "v7.1.0", {{"Tarvelin-7.1.0.exe", "MZ"}});
    // Set after publishing, so it replaces only the API's answer and the next source still has the
    // release.
    world.svc.on(github_api, "GET", kApiPath, c.api);
    test::LogLines log;
    auto release = fetch_release_info();
    ASSERT_TRUE(release);
    EXPECT_EQ(release->tag_name, "v7.1.0");
    auto warns = log.starting("WARN ");
    // One failing source gives exactly one warning; the source that then succeeds adds none.
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_TRUE(warns[0].starts_with("WARN " + std::string(kTarget) + ": " + c.warn)) << warns[0];
    auto raw = world.svc.find(github_raw, kRawPath);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_TRUE(raw[0].query_param("t").has_value());
    // The second source answered, so the third must not be asked.
    EXPECT_EQ(world.svc.count(download, "/latest.json"), 0u);
  }
}

TEST(FetchReleaseInfo, BlankTagIsNotEmptyAndIsAnswered) {
  test::ServiceWorld world;
  world.svc.on(github_api, "GET", kApiPath, Reply::json(R"({"tag_name":"  ","assets":[]})"));
  auto release = fetch_release_info();
  ASSERT_TRUE(release);
  // Only a tag of length zero counts as an empty answer. Blanks come back untouched, and
  // release_version_text turns a blank tag into an empty version, so callers have to expect one.
  EXPECT_EQ(release->tag_name, "  ");
}

TEST(FetchReleaseInfo, CacheBusterCarriesTheCurrentTime) {
  test::ServiceWorld world;
  // Only the last source gets an answer. The first two have none set up, so the call has to pass
  // both of them to get here.
  world.svc.on(download, "GET", "/latest.json", Reply::json(kRecord));
  // Readings before and after the call enclose the moment the stamp was made, so the check holds
  // even when the second changes in between.
  const auto before = unix_seconds_now();
  auto release = fetch_release_info();
  const auto after = unix_seconds_now();
  ASSERT_TRUE(release);
  auto asked = world.svc.find(download, "/latest.json");
  ASSERT_EQ(asked.size(), 1u);
  const auto stamp = std::stoull(asked[0].query_param("t").value());
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // The same stamp of 5 is ignored for the API address and added as "?t=5" for the raw one.
  EXPECT_EQ(release_request_url(api_source(), 5), api_source());
  EXPECT_EQ(release_request_url(raw_source(), 5), raw_source() + "?t=5");
}

TEST(FetchReleaseInfo, AllSourcesFailingGiveNothingAndOneError) {
  test::ServiceWorld world;
  // The raw host refuses connections; the other two answer without a usable record.
  world.write_settings([&](nlohmann::ordered_json& doc) {
    // Entries read host:port:address:port. The reference lets the assignment change the settings
    // document itself; the raw host is sent to a local port that refuses connections.
    for (auto& entry : doc["connect_to"]) {
      std::string text = entry;
      if (text.starts_with("raw.github.test:443:"))
        entry = "raw.github.test:443:127.0.0.1:" + std::to_string(world.svc.refused_port());
    }
  });
  // The third source gets no answer set up, so the double replies 404. The three sources thus fail
  // in different ways: a server error, no connection and a missing page.
  world.svc.on(github_api, "GET", kApiPath, Reply::status_only(500));
  test::LogLines log;
  EXPECT_FALSE(fetch_release_info());
  auto lines = log.lines();
  // Three warnings in the order of asking and one closing error, with nothing else logged.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "WARN " + std::string(kTarget) + ": [Update] " + api_source() + " ответил 500 Internal Server Error");
  // Only the beginning is compared, because the text of the connection error follows it.
  EXPECT_TRUE(lines[1].starts_with("WARN " + std::string(kTarget) + ": [Update] " + raw_source() + " недоступен: "))
      << lines[1];
  EXPECT_EQ(lines[2], "WARN " + std::string(kTarget) + ": [Update] " + dl_source() + " ответил 404 Not Found");
  EXPECT_EQ(lines[3], "ERROR " + std::string(kTarget) + ": [Update] Ни один источник сведений о выпуске не ответил");
}

}  // namespace
}  // namespace tarvelin::utils
