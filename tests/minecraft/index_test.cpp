/*
 * Checks how a build index is read, verified, fetched and kept. The first tests feed JSON text to
 * json::read and compare records or error texts; the later ones mostly run against a service
 * double that serves indexes signed with test keys. A fetch takes the first acceptable answer in
 * mirror order and saves the verified pair as .v3_index_signed.json. With no acceptable answer it
 * falls back to that kept copy, checked by the same rules, while fetch_index_online refuses it.
 * Where sources compete, differing file counts show which one answered.
 */
#include "minecraft/index.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "core/build_settings.hpp"
#include "core/json.hpp"
#include "launcher/remote_config.hpp"
#include "support/child_process.hpp"
#include "support/file_identity.hpp"
#include "support/log_lines.hpp"
#include "index_fixture.hpp"
#include "support/service_double.hpp"
#include "support/settings_file.hpp"
#include "support/test_keys.hpp"
#include "utils/signing.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
namespace hosts = test::hosts;
using test::Reply;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(IndexRecords, ReadingRules) {
  const std::string f50 = test::index_document(50)["files"].dump();
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {"only base_url", R"({"base_url":"u"})", ""},
      {"unknown keys, schema 99, java null", R"({"x":[1,{"y":2}],"schema":99,"java":null,"base_url":"u"})", ""},
      {"optional texts null", R"({"base_url":"u","launcher_version":null,"news_url":null})", ""},
      {"no base_url", "{\n  \"schema\": 1\n}", "missing field `base_url` at line 3 column 1"},
      {"managed_dirs null", R"({"base_url":"u","managed_dirs":null})",
       "invalid type: null, expected a sequence at line 1 column 35"},
      {"list of numbers", R"({"base_url":"u","user_owned":[1]})", "invalid type: integer `1`, expected a string"},
      {"repeated field", R"({"base_url":"u","schema":1,"schema":2})", "duplicate field `schema`"},
      {"schema too big", R"({"base_url":"u","schema":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"schema negative", R"({"base_url":"u","schema":-1})", "invalid value: integer `-1`, expected u32"},
      {"generated negative", R"({"base_url":"u","generated":-5})", "invalid value: integer `-5`, expected u64"},
      {"size with fraction", R"({"base_url":"u","files":{"a":{"sha256":"","size":1.5}}})",
       "invalid type: floating point `1.5`, expected u64"},
      {"size with exponent", R"({"base_url":"u","files":{"a":{"sha256":"","size":1e3}}})", "invalid type: floating point"},
      {"file meta short array", R"({"base_url":"u","files":{"a":["d"]}})",
       "invalid length 1, expected struct FileMetaV3 with 2 elements"},
      {"file meta positional", R"({"base_url":"u","files":{"a":["d",5]}})", ""},
      {"archive without extract_to", R"({"base_url":"u","archives":{"p.zip":["d",5]}})", ""},
      {"archive short", R"({"base_url":"u","archives":{"p.zip":["d"]}})",
       "invalid length 1, expected struct ArchiveMetaV3 with 3 elements"},
      {"java wrong type", R"({"base_url":"u","java":5})", "invalid type: integer `5`, expected struct JavaV3"},
      {"java short", R"({"base_url":"u","java":["21"]})", "invalid length 1, expected struct JavaV3 with 5 elements"},
      {"java file short", R"({"base_url":"u","java":{"version":"21","release":"r","linux":["f",1]}})",
       "invalid length 2, expected struct JavaFileV3 with 3 elements"},
      {"index array of four", R"([1,2,null,null])", "invalid length 4, expected struct IndexV3 with 12 elements"},
      {"index array of five", R"([1,2,null,null,"u"])", ""},
      {"index array too long", R"([1,2,null,null,"u",[],[],[],{},{},null,null,0])", "trailing characters"},
      {"index wrong type", R"("u")", "invalid type: string \"u\", expected struct IndexV3"},
      {"trailing garbage", R"({"base_url":"u"} x)", "trailing characters at line 1 column 18"},
      {"white space after", "{\"base_url\":\"u\"} \n\t", ""},
      {"files wrong type", R"({"base_url":"u","files":[]})", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    auto got = json::read<IndexV3>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_NE(got.error().find(c.error), std::string::npos) << c.name << ": " << got.error();
    }
  }
}

TEST(IndexRecords, DefaultsPositionalFieldsAndLaterMapKeyWins) {
  auto only = json::read<IndexV3>(R"({"base_url":"https://b/"})");
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, IndexV3{.base_url = "https://b/"});

  // Repeats mods/a.jar on purpose: a repeated map key is allowed and the later value wins, giving
  // "new" and 2, while a repeated record field is an error in the rules above. The later value
  // also has size before sha256, so the fields of an object need no fixed order.
  auto full = json::read<IndexV3>(R"({"schema":3,"generated":17,"launcher_version":"7.0.0","base_url":"b",
    "managed_dirs":["mods"],"user_owned":["config/a/"],
    "files":{"mods/a.jar":{"sha256":"old","size":1},"mods/a.jar":{"size":2,"sha256":"new"}},
    "archives":{"p.zip":{"sha256":"d","size":9,"extract_to":"config\\ui"}},
    "java":{"version":"21","release":"r","windows":null,"linux":{"file":"java/j.tar.gz","size":3,"sha256":"s"}}})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->schema, 3u);
  EXPECT_EQ(full->generated, 17u);
  EXPECT_EQ(full->launcher_version, "7.0.0");
  EXPECT_EQ(full->files.size(), 1u);
  EXPECT_EQ(full->files.at("mods/a.jar"), (FileMetaV3{"new", 2}));
  // The raw string holds two backslashes, the JSON escape for one, so the value read is config,
  // one backslash, ui.
  EXPECT_EQ(full->archives.at("p.zip"), (ArchiveMetaV3{"d", 9, "config\\ui"}));
  ASSERT_TRUE(full->java);
  EXPECT_FALSE(full->java->windows);
  EXPECT_EQ(full->java->linux, (JavaFileV3{"java/j.tar.gz", 3, "s"}));

  auto positional = json::read<IndexV3>(R"([3,0,null,"1.21.1","b",["mods"]])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->minecraft_version, "1.21.1");
  EXPECT_EQ(positional->managed_dirs, std::vector<std::string>{"mods"});
}

TEST(IndexRecords, SignedIndexWritesCompactBodyFirst) {
  // The body is carried as a string, not as nested JSON, so the exact bytes the signature covers
  // survive, spacing included. Its backslash and n are written with the backslash doubled, and its
  // real final newline as a single escape.
  SignedIndex s{"{\"a\": \"é\\n\"}\n", "sig\t\"x\""};
  EXPECT_EQ(json::to_string(s), R"({"body":"{\"a\": \"é\\n\"}\n","signature":"sig\t\"x\""})");
  auto back = json::read<SignedIndex>(json::to_string(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  auto short_form = json::read<SignedIndex>(R"(["b"])");
  ASSERT_FALSE(short_form);
  EXPECT_NE(short_form.error().find("expected struct SignedIndex with 2 elements"), std::string::npos);
}

// A test world whose content keyring is the test keys.
class SignedIndexTest : public ::testing::Test {
 protected:
  // The built-in mirrors point at a port that refuses connections, so they fail at once and
  // the configured mirrors decide.
  SignedIndexTest() : game_(world_.home.root() / "game") {
    int refused = world_.svc.refused_port();
    world_.write_settings([&](nlohmann::ordered_json& s) {
      s["download_host"] = std::string(hosts::download) + ":" + std::to_string(refused);
      s["github_raw_host"] = std::string(hosts::github_raw) + ":" + std::to_string(refused);
    });
  }

  // The body isn't checked before signing, so tests can make well-signed indexes that are too
  // small or don't parse, and so reach the checks behind the signature.
  SignedIndex sign(const std::string& body) const {
    return {body, test::detached_signature(world_.keys.content(), body)};
  }
  std::string download_url() const { return "/cloud/index_v3.json"; }
  std::string raw_path() const {
    const auto& s = build_settings();
    return "/" + s.github_owner + "/" + s.github_repo + "/main/cloud/index_v3.json";
  }
  void serve(std::string_view host, const std::string& path, const std::string& body) {
    world_.svc.serve_signed(host, path, body, world_.keys.content());
  }
  // The download host's index address with the double's port: the configured mirror of
  // these tests.
  std::vector<std::string> mirrors() const { return {world_.svc.url(hosts::download, download_url())}; }
  // Plants a kept copy without going through a fetch, so nothing is verified here. The folder has
  // to be made first, because the constructor only names game_.
  void keep(const SignedIndex& s) {
    fs::create_directories(game_);
    std::ofstream(game_ / ".v3_index_signed.json", std::ios::binary) << json::to_string(s);
  }

  test::ServiceWorld world_;
  fs::path game_;
};

TEST_F(SignedIndexTest, FiftyFilesWithADigestMakeABuild) {
  struct Case {
    std::size_t with_digest, empty;
    std::string error;
  };
  // Only files with a digest count towards the limit of 50: 49 with and 11 without make 60 files,
  // yet the error says 49. Files without one still stay in the index, so 50 and 10 give 60.
  const Case cases[] = {
      {49, 11, "в индексе 49 файлов, это не сборка"},
      {50, 0, ""},
      {50, 10, ""},
      {0, 0, "в индексе 0 файлов, это не сборка"},
  };
  for (const auto& c : cases) {
    auto got = parse_signed_index(sign(test::index_document(c.with_digest, c.empty).dump()));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->files.size(), c.with_digest + c.empty);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST_F(SignedIndexTest, SignatureThenParseErrors) {
  std::string body = test::index_document(50).dump();
  // This key has the same name as the one that signs good indexes but isn't the one in the
  // keyring, so a matching name must not be enough.
  auto unsigned_copy = parse_signed_index({body, test::detached_signature(test::SigningKey("content-2026-09"), body)});
  ASSERT_FALSE(unsigned_copy);
  // The expected text comes from the verifier itself: its error must be passed on unchanged,
  // without the prefix that parse errors get.
  EXPECT_EQ(unsigned_copy.error(),
            verify_detached_signature(CONTENT_KEYS(), body,
                                      test::detached_signature(test::SigningKey("content-2026-09"), body))
                .error());

  // One added space leaves the JSON valid, so only the signature can refuse it: it covers the
  // bytes, not the parsed content.
  auto tampered = parse_signed_index({body + " ", sign(body).signature});
  EXPECT_FALSE(tampered);

  // Well signed, so verification passes and the parser's error shows. The index also has no files,
  // yet the missing field is reported first.
  auto no_base = parse_signed_index(sign("{\n\"files\": {}\n}"));
  ASSERT_FALSE(no_base);
  EXPECT_EQ(no_base.error(), "индекс не разобран: missing field `base_url` at line 3 column 1");

  auto reserve = parse_signed_index({body, test::detached_signature(world_.keys.key("content-reserve"), body)});
  EXPECT_TRUE(reserve) << reserve.error();
}

TEST_F(SignedIndexTest, GoodMirrorIsUsedAndKept) {
  test::LogLines log{"Tarvelin::minecraft::sync"};
  // Indented by two, so the comparison with the kept file shows that the body is stored as
  // received and not written out anew in compact form.
  std::string body = test::index_document(55).dump(2);
  serve(hosts::download, download_url(), body);
  auto got = fetch_signed_index(game_, mirrors());
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(got->from_cache);
  EXPECT_EQ(got->index.files.size(), 55u);
  EXPECT_EQ(read_all(game_ / ".v3_index_signed.json"), json::to_string(sign(body)));
  EXPECT_FALSE(fs::exists(game_ / ".v3_index_signed.json.tmp"));
  EXPECT_EQ(log.at(log::Level::Info),
            std::vector<std::string>{"[Sync] Индекс с " + mirrors()[0] + ", подпись content-2026-09"});
}

TEST(IndexMirrors, BuiltInMirrorsComeFromTheBuildSettings) {
  BuildSettings settings;
  settings.download_host = "dl.example:8443";
  settings.github_raw_host = "raw.example";
  settings.github_owner = "owner";
  settings.github_repo = "repo";
  ScopedBuildSettings scoped(settings);
  EXPECT_EQ(builtin_index_mirrors(), (std::vector<std::string>{"https://dl.example:8443/cloud/index_v3.json",
                                                               "https://raw.example/owner/repo/main/cloud/index_v3.json"}));
}

// With nothing configured the download host answers first, then the raw-content mirror.
TEST(BuiltInIndexMirrors, DownloadHostThenRawMirror) {
  // Builds its own world instead of using the fixture, whose built-in mirrors refuse connections;
  // here they must be reachable.
  test::ServiceWorld world;
  const auto& s = build_settings();
  const std::string raw = "/" + s.github_owner + "/" + s.github_repo + "/main/cloud/index_v3.json";
  fs::path game = world.home.root() / "game";
  world.svc.serve_signed(hosts::github_raw, raw, test::index_document(52).dump(), world.keys.content());
  auto got = fetch_signed_index(game, {});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->index.files.size(), 52u);
  EXPECT_EQ(world.svc.count(hosts::download, "/cloud/index_v3.json"), 1u);

  // The raw mirror still offers 52 files, so 51 shows that the download host is preferred when
  // both answer, even with the reserve key.
  world.svc.serve_signed(hosts::download, "/cloud/index_v3.json", test::index_document(51).dump(),
                         world.keys.key("content-reserve"));
  got = fetch_signed_index(game, {});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->index.files.size(), 51u);
}

TEST_F(SignedIndexTest, ConfiguredMirrorsInListOrderWin) {
  // The API host comes first in the list and serves 51 files, the download host 52, so the count
  // shows which mirror won.
  std::vector<std::string> configured = {world_.svc.url(hosts::api, "/mirror/index_v3.json"), mirrors()[0]};
  serve(hosts::api, "/mirror/index_v3.json", test::index_document(51).dump());
  serve(hosts::download, download_url(), test::index_document(52).dump());
  auto got = fetch_signed_index(game_, configured);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->index.files.size(), 51u);
  EXPECT_EQ(world_.svc.count(hosts::download, download_url()), 1u) << "every mirror is asked at once";

  world_.svc.clear_routes();
  serve(hosts::download, download_url(), test::index_document(52).dump());
  got = fetch_signed_index(game_, configured);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->index.files.size(), 52u);
  auto stamped = world_.svc.find(hosts::download, download_url());
  ASSERT_FALSE(stamped.empty());
  EXPECT_TRUE(stamped.back().query_param("t"));
}

TEST_F(SignedIndexTest, KeptCopyIsTheOnlyFallback) {
  const std::string no_copy = std::string(kNoKeptIndexText);
  EXPECT_EQ(no_copy.size(), 207u);
  SignedIndex good = sign(test::index_document(60).dump());
  std::string cut = json::to_string(good);
  // The body comes first and is far longer than the signature, so half the text ends inside the
  // body string; hence the error about an unfinished string.
  cut.resize(cut.size() / 2);

  struct Case {
    const char* name;
    std::optional<std::string> kept;  // none: no kept copy
    std::string error;                // empty: the kept copy answers
  };
  // Two wordings are told apart: a copy that can't be read as a signed pair is called damaged,
  // while one that reads but has a bad signature or too few files is said to have failed the
  // check.
  const Case cases[] = {
      {"no kept copy", std::nullopt, no_copy},
      {"good kept copy", json::to_string(good), ""},
      {"cut off", cut, "копия индекса повреждена: EOF while parsing a string at line 1 column "},
      {"not a signed index", R"({"body":"x"})", "копия индекса повреждена: missing field `signature`"},
      {"foreign signature",
       json::to_string(SignedIndex{good.body, test::detached_signature(test::SigningKey("content-2026-09"), good.body)}),
       "копия индекса не прошла проверку: "},
      {"too few files", json::to_string(sign(test::index_document(10).dump())),
       "копия индекса не прошла проверку: в индексе 10 файлов, это не сборка"},
  };
  for (const auto& c : cases) {
    fs::remove_all(game_);
    if (c.kept) {
      fs::create_directories(game_);
      std::ofstream(game_ / ".v3_index_signed.json", std::ios::binary) << *c.kept;
    }
    test::LogLines log{"Tarvelin::minecraft::sync"};
    // With an empty list just the built-in mirrors remain, and they refuse connections, so the
    // kept copy decides.
    auto got = fetch_signed_index(game_, {});
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_TRUE(got->from_cache);
      EXPECT_EQ(got->index.files.size(), 60u);
      EXPECT_EQ(log.at(log::Level::Warn),
                std::vector<std::string>{"[Sync] Сервер сборки недоступен, работаем по проверенной копии индекса"});
      EXPECT_EQ(read_all(game_ / ".v3_index_signed.json"), *c.kept) << "the kept copy is never rewritten";
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().starts_with(c.error)) << c.name << ": " << got.error();
    }
  }
}

// The kept copy is written only when the verified pair differs from it; a link at its name is
// replaced by a regular file, and the file the link led to keeps its bytes.
TEST_F(SignedIndexTest, KeptCopyIsRewrittenOnlyWhenThePairChanged) {
  const fs::path kept = game_ / ".v3_index_signed.json";
  const fs::path outside = world_.home.root() / "outside.json";
  const std::string first = test::index_document(55).dump();
  const std::string second = test::index_document(56).dump();
  struct Case {
    const char* name;
    std::string body;
    std::function<void()> before;
    bool rewritten;
  };
  // The cases build on each other and must keep this order: after the first, each starts with the
  // kept file the one before left. That is why fetching the same body a second time must write
  // nothing.
  const Case cases[] = {
      {"the first fetch", first, [] {}, true},
      {"the same index", first, [] {}, false},
      {"another index", second, [] {}, true},
      {"that index again", second, [] {}, false},
      {"a link to an outside copy of the same pair", second,
       [&] {
         // The outside file holds the very pair the mirror serves, so its content gives no reason
         // to write; the link alone must.
         test::write_text(outside, json::to_string(sign(second)));
         fs::remove(kept);
         fs::create_symlink(outside, kept);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(hosts::download, download_url(), c.body);
    c.before();
    // Taken after c.before(), so that the link, not the file it replaced, is what the fetch is
    // measured against.
    const test::FileIdentity before = test::identity_of(kept);
    const test::FileIdentity outside_before = test::identity_of(outside);
    auto got = fetch_signed_index(game_, mirrors());
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(got->from_cache);
    const test::FileIdentity after = test::identity_of(kept);
    EXPECT_TRUE(after.regular);
    EXPECT_EQ(read_all(kept), json::to_string(sign(c.body)));
    if (c.rewritten) {
      // A new inode means another file took the name, which is how a link gets replaced without
      // its target being written.
      EXPECT_NE(after.inode, before.inode);
    } else {
      EXPECT_EQ(after, before);
    }
    // In the first four cases there is no outside file, and two looks at a missing file must
    // compare equal.
    EXPECT_EQ(test::identity_of(outside), outside_before);
  }
  EXPECT_EQ(read_all(outside), json::to_string(sign(second)));
}

TEST_F(SignedIndexTest, RejectedDownloadFallsBackWithoutTouchingTheKeptCopy) {
  SignedIndex good = sign(test::index_document(60).dump());
  keep(good);
  // Properly signed but with 10 files, so it is refused after the signature check. The kept copy
  // of 60 files must then answer, and the log gives the refusal before the fallback.
  serve(hosts::download, download_url(), test::index_document(10).dump());
  test::LogLines log{"Tarvelin::minecraft::sync"};
  auto got = fetch_signed_index(game_, mirrors());
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->from_cache);
  EXPECT_EQ(log.at(log::Level::Warn),
            (std::vector<std::string>{"[Sync] Подписанный индекс отвергнут: в индексе 10 файлов, это не сборка",
                                      "[Sync] Сервер сборки недоступен, работаем по проверенной копии индекса"}));
  EXPECT_EQ(read_all(game_ / ".v3_index_signed.json"), json::to_string(good));
}

TEST_F(SignedIndexTest, UnwritableGameFolderStillAnswersTheDownload) {
  // A regular file in the middle of the path makes creating the folder fail for root as well, so
  // this test needs no skip as one with permission bits would.
  std::ofstream(world_.home.root() / "blocker") << "a file where a folder should be";
  fs::path game = world_.home.root() / "blocker" / "game";
  serve(hosts::download, download_url(), test::index_document(50).dump());
  auto got = fetch_signed_index(game, mirrors());
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(got->from_cache);
  EXPECT_FALSE(fs::exists(game / ".v3_index_signed.json"));
}

TEST_F(SignedIndexTest, OnlineFetchRefusesTheKeptCopy) {
  // An empty list means no configured mirrors; leaving the argument out, as at the end, reads them
  // from the remote settings instead.
  auto none = fetch_index_online(game_, std::vector<std::string>{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNoKeptIndexText);

  keep(sign(test::index_document(50).dump()));
  auto kept_only = fetch_index_online(game_, std::vector<std::string>{});
  ASSERT_FALSE(kept_only);
  // With a valid copy on disk the error changes from kNoKeptIndexText to kNoIndexDefault, or to
  // the caller's own text if one is given: the copy exists but isn't accepted as an answer.
  EXPECT_EQ(kept_only.error(), kNoIndexDefault);
  EXPECT_EQ(fetch_index_online(game_, std::vector<std::string>{}, "свой текст").error(), "свой текст");

  serve(hosts::download, download_url(), test::index_document(53).dump());
  auto online = fetch_index_online(game_, mirrors());
  ASSERT_TRUE(online) << online.error();
  EXPECT_EQ(online->files.size(), 53u);

  // Without a list given, the remote settings name the mirrors.
  RemoteConfig remote = default_remote_config();
  remote.index_mirrors = mirrors();
  ASSERT_TRUE(save_remote_config(remote));
  // Clears earlier requests so that the count of 1 belongs to the next call alone. The built-in
  // mirror can't add to it, as its port refuses connections.
  world_.svc.clear_log();
  online = fetch_index_online(game_);
  ASSERT_TRUE(online) << online.error();
  EXPECT_EQ(online->files.size(), 53u);
  EXPECT_EQ(world_.svc.count(hosts::download, download_url()), 1u);
}

}  // namespace
}  // namespace tarvelin::minecraft
