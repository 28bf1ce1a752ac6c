// The signed live document's single gate: signature over the exact bytes, strict typing, the
// emptiness rule and the whole-document value; the mirror lists it carries.
#include "launcher/live.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/build_settings.hpp"
#include "support/test_keys.hpp"

namespace tarvelin {
namespace {

using test::detached_signature;
using test::SigForm;
using test::SigningKey;
using test::TestKeys;

// Content keyring at test keys for the life of the fixture.
class LiveDocument : public ::testing::Test {
 protected:
  // Replaces the content keys and leaves the other settings at their defaults. The clear matters:
  // with the built-in keys still in the list, a document could pass on a key the test did not
  // choose.
  static BuildSettings with_test_keys(const TestKeys& keys) {
    BuildSettings s;
    s.content_keys.clear();
    for (const auto& entry : keys.content_keyring()) s.content_keys.push_back({entry.kid, entry.key});
    return s;
  }

  // The signature is made over body as passed in, so changing the body of the returned pair
  // afterwards breaks the match. form sets how the signature record is written down.
  SignedLive signed_by(const SigningKey& key, const std::string& body, SigForm form = SigForm::object) const {
    return SignedLive{body, detached_signature(key, body, form)};
  }
  SignedLive signed_doc(const std::string& body) const { return signed_by(keys_.content(), body); }

  // Must stay above settings_: members are built in declaration order, and the settings are filled
  // from these keys.
  TestKeys keys_;
  ScopedBuildSettings settings_{with_test_keys(keys_)};
};

TEST_F(LiveDocument, SignatureCoversTheExactBytesWithEitherContentKey) {
  // The closing line feed is there to be changed below. The JSON means the same without it, so a
  // refusal then comes from the bytes and not from the content.
  const std::string body = "{\"revision\":3,\"ui\":{\"a.b\":\"x\"}}\n";
  EXPECT_TRUE(parse_signed_live(signed_doc(body)));
  EXPECT_TRUE(parse_signed_live(signed_by(keys_.key("content-reserve"), body)));
  EXPECT_TRUE(parse_signed_live(signed_by(keys_.content(), body, SigForm::positional)));

  struct Case {
    const char* name;
    SignedLive doc;
  };
  SigningKey stranger("content-2026-09");
  // Signed first and altered after, so the signature is a genuine one for the longer body.
  SignedLive line_feed_removed = signed_doc(body);
  line_feed_removed.body.pop_back();
  SignedLive crlf = signed_doc(body);
  // Inserts before the last byte, turning the ending "}}\n" into "}}\r\n".
  crlf.body.insert(crlf.body.size() - 1, "\r");
  const std::vector<Case> refused = {
      {"key not in the keyring", signed_by(stranger, body)},
      {"line feed removed", line_feed_removed},
      {"line ends changed", crlf},
      {"signature not a record", {body, "not json"}},
      {"other algorithm", {body, "{\"alg\":\"rsa\",\"kid\":\"content-2026-09\",\"sig\":\"AAAA\"}"}},
      {"empty signature", {body, ""}},
  };
  for (const auto& c : refused) EXPECT_FALSE(parse_signed_live(c.doc)) << c.name;
}

TEST_F(LiveDocument, TypedReadIsStrict) {
  struct Case {
    std::string body;
    bool accepted;
  };
  // The bodies are signed correctly, so a refusal here comes from the reading and not from the
  // signature. revision must be a plain whole number from 0 to 4294967295: 7.0 and 1e2 are refused
  // although their values are whole, and 4294967296 is one too many. null passes for notice but
  // not for backdrops, links or schema. ui and strings are two names of one field, so having both
  // counts as a duplicate. Undeclared keys such as theme may hold a value of another type.
  const std::vector<Case> cases = {
      {R"({"revision":7,"settings":{"a":1}})", true},
      {R"({"revision":7.0,"settings":{"a":1}})", false},
      {R"({"revision":"7","settings":{"a":1}})", false},
      {R"({"revision":-1,"settings":{"a":1}})", false},
      {R"({"revision":4294967295,"settings":{"a":1}})", true},
      {R"({"revision":4294967296,"settings":{"a":1}})", false},
      {R"({"revision":1e2,"settings":{"a":1}})", false},
      {R"({"notice":null,"settings":{"a":1}})", true},
      {R"({"backdrops":null,"settings":{"a":1}})", false},
      {R"({"links":null,"settings":{"a":1}})", false},
      {R"({"schema":null,"settings":{"a":1}})", false},
      {R"({"mirrors":{"live":"https://x/live.json"}})", false},
      {R"({"mirrors":{"live":["https://x/live.json"]}})", true},
      {R"({"endpoints":{"gate":5},"settings":{"a":1}})", false},
      {R"({"ui":{"a":1}})", false},
      {R"({"revision":1,"revision":2,"settings":{"a":1}})", false},
      {R"({"ui":{"a":"x"},"strings":{"b":"y"}})", false},
      {R"({"Settings":{"a":1},"ui":{"a":"x"}})", true},
      {R"({"settings":{"a":1},"gate":{"enabled":"whatever"},"theme":[1,2]})", true},
      {R"(  {"settings":{"a":1}}  )", true},
      {R"({"settings":{"a":1}} x)", false},
      {R"({"settings":{"a":1}}{})", false},
      {"", false},
      {"   \n", false},
      {"\"text\"", false},
      {"7", false},
      {R"(["s",3,"g",{"a":1}])", true},
      {R"(["s",3,"g",{},{},{},{},{},{},[],null,"twelfth"])", false},
      {"\xEF\xBB\xBF{\"settings\":{\"a\":1}}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_signed_live(signed_doc(c.body)).has_value(), c.accepted) << c.body;
}

TEST_F(LiveDocument, EmptinessRuleNeedsSettingsMirrorsOrTexts) {
  struct Case {
    std::string body;
    bool accepted;
  };
  // A field counts as soon as it has one entry: {"live":[]} is enough although its list is empty,
  // while settings, mirrors and ui that are all empty are not. Links, endpoints, conditions,
  // backdrops and notice do not help.
  const std::vector<Case> cases = {
      {R"({"revision":5,"links":{"telegram":"https://t.me/x"}})", false},
      {R"({"revision":5,"links":{},"endpoints":{"gate":"https://g"},"conditions":{"a":1},"backdrops":[1],"notice":"n","gate":{}})", false},
      {R"({"revision":5,"links":{},"settings":{"a":1}})", true},
      {R"({"revision":5,"links":{},"mirrors":{"live":[]}})", true},
      {R"({"revision":5,"links":{},"ui":{"k":"v"}})", true},
      {R"({"revision":5,"links":{},"strings":{"k":"v"}})", true},
      {R"({"revision":5,"settings":{},"mirrors":{},"ui":{}})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_signed_live(signed_doc(c.body)).has_value(), c.accepted) << c.body;
}

TEST_F(LiveDocument, FieldsAndWholeValue) {
  const std::string body = R"({"theme":{"z":1,"a":2},"revision":12,"schema":"v3","generated":"2026-12-01",)"
                           R"("settings":{"x":1,"x":2,"obj":{"k":[true]}},"conditions":{"x":3},)"
                           R"("endpoints":{"gate":"https://gate.example"},"links":{"telegram":"https://t.me/t"},)"
                           R"("mirrors":{"live":["b","a"]},"strings":{"k":"v"},"backdrops":[1,"two"],"notice":{"n":1}})";
  auto got = parse_signed_live(signed_doc(body));
  ASSERT_TRUE(got);
  const Live& live = got->first;
  EXPECT_EQ(live.schema, "v3");
  EXPECT_EQ(live.revision, 12u);
  EXPECT_EQ(live.generated, "2026-12-01");
  // Inside settings a repeated key is allowed and the last value wins, whereas a repeated
  // top-level field such as revision refuses the document.
  EXPECT_EQ(live.settings.at("x"), 2);
  EXPECT_EQ(live.settings.at("obj"), nlohmann::json::parse(R"({"k":[true]})"));
  EXPECT_EQ(live.conditions.at("x"), 3);
  EXPECT_EQ(live.endpoints.at("gate"), "https://gate.example");
  EXPECT_EQ(live.links.at("telegram"), "https://t.me/t");
  EXPECT_EQ(live.ui.at("k"), "v");
  EXPECT_EQ(live.backdrops.size(), 2u);
  EXPECT_EQ(live.notice, nlohmann::json::parse(R"({"n":1})"));

  // The second half of the pair keeps what the typed half drops, here theme, and keeps strings
  // under the name it was sent with, while the typed half holds it as ui.
  const nlohmann::json& whole = got->second;
  EXPECT_EQ(whole["settings"]["x"], 2);
  EXPECT_EQ(whole["theme"]["a"], 2);
  EXPECT_TRUE(whole.contains("strings"));
  // Members come out ordered by key.
  EXPECT_EQ(whole["theme"].dump(), R"({"a":2,"z":1})");

  // The order is kept as sent, since "b" stays ahead of "a". A kind with no entry gives an empty
  // list and no error.
  EXPECT_EQ(mirror_urls(live, "live"), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(mirror_urls(live, "news").empty());
}

TEST_F(LiveDocument, PositionalBodyTakesDefaultsForMissingFields) {
  // Values are matched by position: schema, revision, generated, settings. The fields after the
  // fourth were not sent and keep their defaults.
  auto got = parse_signed_live(signed_doc(R"(["s1",9,"gen",{"a":true}])"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first.schema, "s1");
  EXPECT_EQ(got->first.revision, 9u);
  EXPECT_EQ(got->first.generated, "gen");
  EXPECT_TRUE(got->first.conditions.empty());
  EXPECT_TRUE(got->first.notice.is_null());
  EXPECT_TRUE(got->second.is_array());
}

TEST(SignedLiveRecord, ReadsObjectOrPair) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Both parts are required strings and may not repeat, but an undeclared key is ignored. In the
  // pair form the body comes first.
  const std::vector<Case> cases = {
      {R"({"body":"b","signature":"s"})", true},
      {R"({"signature":"s","body":"b","extra":1})", true},
      {R"(["b","s"])", true},
      {R"({"body":"b"})", false},
      {R"({"body":"b","body":"c","signature":"s"})", false},
      {R"({"body":1,"signature":"s"})", false},
      {R"(["b"])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::read<SignedLive>(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(*json::read<SignedLive>(R"(["b","s"])"), (SignedLive{"b", "s"}));
}

}  // namespace
}  // namespace tarvelin
