/*
 * Checks how a request path becomes an answer: the path is decoded, matched to a compressed entry,
 * unpacked and given a content type. HTML answers also get fresh style nonces and a policy that
 * lists them. Most tests run on a small table packed here with Brotli, so paths and bodies are
 * known exactly. The last test applies the same expectations to the table embedded in the program.
 */
#include "main/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "main/page_policy.hpp"

namespace tarvelin::assets {
namespace {

std::string pack(std::string_view bytes) {
  // The encoder takes size as the buffer's capacity and overwrites it with the length written,
  // which the resize below then trims to.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Two style elements carry the same placeholder, so a server that reused one nonce for both would
// be noticed.
constexpr std::string_view kDocument =
    "<html><head><style nonce=\"__TARVELIN_STYLE_NONCE__\">a{}</style>"
    "<style nonce=\"__TARVELIN_STYLE_NONCE__\">b{}</style></head><body>page</body></html>";

// A small table shaped like the page build's output.
struct Fixture {
  std::vector<std::string> packed;
  std::vector<AssetEntry> entries;
  std::vector<std::string_view> hashes{"'sha256-AAAA'", "'sha256-BBBB'"};
  AssetTable table;

  Fixture() {
    const std::vector<std::pair<std::string_view, std::string_view>> files = {
        {"/about/index.html", "<p>about</p>"},
        {"/assets/index-abc.js", "console.log(1)"},
        {"/docs.html", "<p>docs</p>"},
        {"/fonts/DiodrumCyrillic-Bold.ttf", "TTF-BYTES"},
        {"/images/tarvelin_icon_64.png", "PNG-BYTES"},
        {"/index.html", kDocument},
        {"/splash.js", "splash()"},
    };
    // Reserved up front so that growth does not move the strings while entries already refer to
    // them. Short strings keep their bytes inside the object, so moving one would invalidate a
    // view of it.
    packed.reserve(files.size());
    for (const auto& [path, bytes] : files) {
      packed.push_back(pack(bytes));
      entries.push_back({path, packed.back()});
    }
    table = AssetTable{entries, hashes};
  }
};

const std::string kPolicy = page::release_policy({"https://raw.example", "https://dl.example"});

// A path may match exactly, after percent-decoding, without its trailing slash, with ".html" added
// or with "/index.html" added. For example "/docs" finds "/docs.html" and "/about" finds
// "/about/index.html". Anything else gets the page document, including a missing image, malformed
// escapes and "/../index.html", which is not resolved as a parent folder.
TEST(ServeAsset, PathsFindTheirFileOrThePageDocument) {
  Fixture f;
  struct Case {
    std::string_view request;
    std::string_view key;
    std::string_view type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/fonts/DiodrumCyrillic-Bold.ttf", "/fonts/DiodrumCyrillic-Bold.ttf", "font/ttf"},
      {"/images/tarvelin%5Ficon%5f64.png", "/images/tarvelin_icon_64.png", "image/png"},
      {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"/splash.js/", "/splash.js", "text/javascript"},
      {"/docs", "/docs.html", "text/html"},
      {"/about", "/about/index.html", "text/html"},
      {"/about/", "/about/index.html", "text/html"},
      {"/settings/panel", "/index.html", "text/html"},
      {"/settings/panel/", "/index.html", "text/html"},
      {"/no-such.png", "/index.html", "text/html"},
      {"/%ZZ%", "/index.html", "text/html"},
      {"/%FF%FE", "/index.html", "text/html"},
      {"/../index.html", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto answer = serve_asset(f.table, c.request, kPolicy);
    ASSERT_TRUE(answer) << c.request << ": " << answer.error();
    EXPECT_EQ(answer->key, c.key) << c.request;
    EXPECT_EQ(answer->content_type, c.type) << c.request;
    // The policy accompanies HTML answers and is empty for other types.
    EXPECT_EQ(answer->content_security_policy.empty(), c.type != "text/html") << c.request;
  }
  auto font = serve_asset(f.table, "/fonts/DiodrumCyrillic-Bold.ttf", kPolicy);
  EXPECT_EQ(font->body, "TTF-BYTES");
}

// The set of seen nonces spans both rounds, so a repeat within one document or between two answers
// fails.
TEST(ServeAsset, EveryDocumentAnswerHasFreshNoncesThatItsPolicyAdmits) {
  Fixture f;
  std::set<std::string> seen;
  for (int round = 0; round < 2; ++round) {
    auto answer = serve_asset(f.table, "/", kPolicy);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body.find("__TARVELIN_STYLE_NONCE__"), std::string::npos);

    std::vector<std::string> in_document;
    std::regex attr("nonce=\"([0-9]+)\"");
    for (std::sregex_iterator it(answer->body.begin(), answer->body.end(), attr), end; it != end; ++it) {
      in_document.push_back((*it)[1]);
    }
    // Stops here on a wrong count, since the two elements are indexed below.
    ASSERT_EQ(in_document.size(), 2u);
    EXPECT_NE(in_document[0], in_document[1]);
    for (const auto& n : in_document) {
      EXPECT_TRUE(seen.insert(n).second) << "nonce reused: " << n;
      // The largest 64-bit unsigned number has 20 decimal digits.
      EXPECT_LE(n.size(), 20u);
    }
    // The policy must list the nonces in the order they occur in the document, after the sources
    // it already had.
    const std::string expected_style = "style-src 'self' 'unsafe-inline' 'nonce-" + in_document[0] + "' 'nonce-" +
                                       in_document[1] + "';";
    EXPECT_NE(answer->content_security_policy.find(expected_style), std::string::npos)
        << answer->content_security_policy;
    EXPECT_NE(answer->content_security_policy.find("script-src 'self' 'sha256-AAAA' 'sha256-BBBB';"),
              std::string::npos)
        << answer->content_security_policy;
  }
}

// A corrupt entry is reported with its path in the error. An empty table fails for any path,
// because the fallback document is missing too.
TEST(ServeAsset, FailsOnlyWithoutAPageDocumentOrOnACorruptEntry) {
  std::string broken = "not brotli at all";
  AssetEntry only_broken[] = {{"/index.html", broken}};
  AssetTable corrupt{only_broken, {}};
  auto a = serve_asset(corrupt, "/", kPolicy);
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().find("/index.html"), std::string::npos);

  AssetTable empty{};
  EXPECT_FALSE(serve_asset(empty, "/x", kPolicy));
}

// Incomplete or non-hex escapes such as "%4" and "%G1x" stay as written. UTF-8 is judged on the
// decoded bytes together, so "%D0%BC" forms one letter, while a lone "%FF" becomes U+FFFD. "%2F"
// does turn into a slash.
TEST(PercentDecode, DecodesEscapesAndReplacesInvalidUtf8) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"a%20b", "a b"},       {"%5f%5F", "__"},          {"%", "%"},
      {"%4", "%4"},           {"%G1x", "%G1x"},          {"%D0%BC%D0%B8", "ми"},
      {"%FF", "\xEF\xBF\xBD"}, {"ok%2Fpath", "ok/path"}, {"100%", "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.in;
}

TEST(EmbeddedAssets, HoldThePageDocumentWithPlaceholdersAndScriptHashes) {
  const auto& table = embedded_assets();
  ASSERT_NE(table.find("/index.html"), nullptr);
  ASSERT_FALSE(table.script_hashes.empty());
  EXPECT_TRUE(table.script_hashes.front().starts_with("'sha256-"));
  // Paths must rise strictly, which also excludes duplicates.
  for (std::size_t i = 1; i < table.entries.size(); ++i) {
    EXPECT_LT(table.entries[i - 1].path, table.entries[i].path);
  }
  // The stored document must still hold the placeholder, because nonces are put in for each
  // answer; without it there would be nothing to replace.
  auto doc = decompress(table.find("/index.html")->brotli);
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->find(kStyleNoncePlaceholder), std::string::npos);
  auto answer = serve_asset(table, "/", kPolicy);
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->content_security_policy.find(std::string(table.script_hashes.front())), std::string::npos);
}

}  // namespace
}  // namespace tarvelin::assets
