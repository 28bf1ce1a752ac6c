// The news editor's calls against the service double playing the maker's API and the auth
// service, which check every signature: endpoint choice, the picture file rules, the reply
// rules of both reports, the nickname header and the editor check.
#include "launcher/news_editor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "main/command_bodies.hpp"
#include "support/auth_service.hpp"
#include "support/command_call.hpp"
#include "support/fault_listeners.hpp"
#include "support/log_lines.hpp"
#include "support/settings_file.hpp"
#include "utils/hwid.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
namespace hosts = test::hosts;

constexpr const char* kUploadPath = "/api/pics/upload";
constexpr const char* kPublishPath = "/api/news/publish";
// The eight-byte PNG signature. Files made by png() are accepted as pictures on these bytes alone,
// with nothing but zeros after them.
const std::string kPng("\x89PNG\r\n\x1A\n", 8);

// std::string(count, char) repeats a single byte, while a Cyrillic letter takes two in UTF-8, so
// the piece is appended whole.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class NewsEditor : public ::testing::Test {
 protected:
  NewsEditor() {
    for (const char* path : {kUploadPath, kPublishPath, "/custom/path"}) world.svc.require_signature(hosts::api, "POST", path);
    world.svc.require_signature(hosts::gate, "POST", "/api/pics/up");
    fs::create_directories(pictures());
  }

  fs::path pictures() const { return world.home.root() / "pictures"; }
  fs::path file(const std::string& name, const std::string& bytes) const {
    const fs::path path = pictures() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Pads the signature with zeros up to size, which must be at least 8, since a smaller value cuts
  // the signature itself. The size is part of the name, so pictures of different sizes do not
  // overwrite each other, while two calls with the same size return the same path.
  fs::path png(std::size_t size = 64) const {
    std::string bytes = kPng;
    bytes.resize(size, '\0');
    return file("picture-" + std::to_string(size) + ".png", bytes);
  }
  // Everything that reached the maker's API.
  std::vector<test::RecordedRequest> sent() const {
    std::vector<test::RecordedRequest> out;
    for (auto& r : world.svc.requests())
      if (r.host == hosts::api) out.push_back(std::move(r));
    return out;
  }

  test::ServiceWorld world;
};

TEST_F(NewsEditor, EndpointIsTheTrimmedAddressOnlyOnTheApiOrAuthHostOverHttps) {
  world.svc.on(hosts::api, "POST", kUploadPath, Reply::json(R"({"url":"https://img.test/built-in.png"})"));
  world.svc.on(hosts::api, "POST", "/custom/path", Reply::json(R"({"url":"https://img.test/custom.png"})"));
  world.svc.on(hosts::gate, "POST", "/api/pics/up", Reply::json(R"({"url":"https://img.test/gate.png"})"));
  const std::string api = "https://" + std::string(hosts::api);
  struct Case {
    std::string endpoint;
    std::string host;
    std::string path;
  };
  // A refused address is not an error: the call goes to the built-in path instead. That happens
  // for the download host even over https, and for the API host over plain http. In the accepted
  // rows the path is taken from the address, after the spaces and tabs around it are cut off.
  const std::vector<Case> cases = {
      {"", std::string(hosts::api), kUploadPath},
      {"https://" + std::string(hosts::download) + "/api/pics/upload", std::string(hosts::api), kUploadPath},
      {"http:", std::string(hosts::api), kUploadPath},
      {"http://" + std::string(hosts::api) + "/custom/path", std::string(hosts::api), kUploadPath},
      {"not an address", std::string(hosts::api), kUploadPath},
      {" \t" + api + "/custom/path  ", std::string(hosts::api), "/custom/path"},
      {"https://" + std::string(hosts::gate) + "/api/pics/up", std::string(hosts::gate), "/api/pics/up"},
  };
  const fs::path picture = png();
  for (const auto& c : cases) {
    world.svc.clear_log();
    const ImageUploadReport report = upload_news_image(c.endpoint, "Steve", picture);
    EXPECT_TRUE(report.ok) << c.endpoint << ": " << report.detail;
    auto requests = world.svc.requests();
    ASSERT_EQ(requests.size(), 1u) << c.endpoint;
    EXPECT_EQ(requests[0].host, c.host) << c.endpoint;
    EXPECT_EQ(requests[0].path, c.path) << c.endpoint;
  }
  EXPECT_EQ(editor_endpoint("  " + api + "/x ", builtin_publish_endpoint()), api + "/x");
  EXPECT_EQ(builtin_publish_endpoint(), api + kPublishPath);
}

TEST_F(NewsEditor, OnlyAPictureFileOfOneByteToSixMebibytesIsSent) {
  world.svc.on(hosts::api, "POST", kUploadPath, Reply::json(R"({"url":"https://img.test/p.png"})"));
  // A string built from a literal ends at the first zero byte, so the four bytes after RIFF are
  // chosen without a zero. In a WebP file they hold a length, and the WEBP tag follows them.
  const std::string jpeg = "\xFF\xD8\xFF\xE0", gif = "GIF89a....", webp = "RIFF\x10\x01\x02\x03WEBPVP8 ";
  const fs::path text_png = file("notes.png", "password=hunter2\n");
  fs::create_symlink(png(), pictures() / "link.png");
  fs::create_symlink(text_png, pictures() / "link-to-text.png");
  const fs::path missing = pictures() / "missing.png";
  struct Case {
    const char* name;
    fs::path path;
    std::string status;  // "200" when sent and stored
    std::string detail = {};
  };
  // The limit is 6 × 1,048,576 = 6,291,456 bytes and is itself allowed. Sizes in the message are
  // rounded down to whole MiB, so one byte more still reads as 6 of 6, and an empty file gets the
  // same status with 0. The type is judged by content: notes.png with text inside is refused, and
  // so is a RIFF file with WAVE in place of WEBP. A message about a link names the link and not
  // its target.
  const std::vector<Case> cases = {
      {"empty file", file("empty.png", ""), "too_big", "0 МиБ, предел 6 МиБ"},
      {"exactly 6 MiB", png(6'291'456), "200"},
      {"one byte more", png(6'291'457), "too_big", "6 МиБ, предел 6 МиБ"},
      {"missing path", missing, "no_file", "No such file or directory (os error 2)"},
      {"text named .png", text_png, "no_file", "не картинка: " + text_png.string()},
      {"a folder", pictures(), "no_file", "не картинка: " + pictures().string()},
      {"a link to a picture", pictures() / "link.png", "200"},
      {"a link to text", pictures() / "link-to-text.png", "no_file", "не картинка: " + (pictures() / "link-to-text.png").string()},
      {"JPEG", file("a.jpg", jpeg), "200"},
      {"GIF", file("a.gif", gif), "200"},
      {"WebP", file("a.webp", webp), "200"},
      {"RIFF but not WebP", file("a.wav", "RIFF\x10\x01\x02\x03WAVEfmt "), "no_file", "не картинка: " + (pictures() / "a.wav").string()},
  };
  for (const auto& c : cases) {
    world.svc.clear_log();
    const ImageUploadReport report = upload_news_image("", "Steve", c.path);
    EXPECT_EQ(report.status, c.status) << c.name;
    // Comparing the whole report also fixes ok as false and url as empty. The file is refused
    // before the network is used, so no host may have seen a request.
    if (c.status != "200") {
      EXPECT_EQ(report, (ImageUploadReport{false, c.status, "", c.detail})) << c.name;
      EXPECT_TRUE(world.svc.requests().empty()) << c.name;
      continue;
    }
    EXPECT_TRUE(report.ok) << c.name;
    auto requests = sent();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    // The body must be the file's raw bytes with no form wrapping around them. Opening a link
    // reads its target, so the comparison holds for the linked picture too.
    std::ifstream in(c.path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(requests[0].body, bytes) << c.name;
    EXPECT_EQ(requests[0].header("content-type"), "application/octet-stream") << c.name;
    EXPECT_EQ(requests[0].header("X-Editor-Hwid"), utils::compute_hwid()) << c.name;
    EXPECT_EQ(requests[0].header("X-Editor-Nick"), "Steve") << c.name;
  }
}

TEST_F(NewsEditor, UploadReplyRules) {
  const std::string cyrillic = repeated("ж", 1000);
  // The padding alone is 1 MiB, and the text around it takes the body over the limit. It is valid
  // JSON with a good url, so the failure expected below comes from its size.
  const std::string huge = R"({"url":"https://img.test/big.png","pad":")" + std::string(1 << 20, 'a') + "\"}";
  struct Case {
    const char* name;
    Reply reply;
    ImageUploadReport report;
  };
  // A 200 alone is not enough for ok: url has to be a non-empty string. status is the reply's own
  // status when that is a string and the HTTP code otherwise, so {"status":7} with 200 gives
  // "200". detail is the body, cut by characters and not bytes: 1,000 two-byte letters become 300
  // letters, or 600 bytes. A body over 1 MiB leaves detail empty and its url unused.
  std::vector<Case> cases;
  cases.push_back({"200 with url", Reply::json(R"({"url":"https://img.test/a.png"})"),
                   {true, "200", "https://img.test/a.png", R"({"url":"https://img.test/a.png"})"}});
  cases.push_back({"201 with url and status", Reply::json(R"({"status":"stored","url":"https://img.test/b.png"})", 201),
                   {true, "stored", "https://img.test/b.png", R"({"status":"stored","url":"https://img.test/b.png"})"}});
  cases.push_back({"200 with empty url", Reply::json(R"({"url":""})"), {false, "200", "", R"({"url":""})"}});
  cases.push_back({"200 {}", Reply::json("{}"), {false, "200", "", "{}"}});
  cases.push_back({"url not a string", Reply::json(R"({"url":5,"status":7})"), {false, "200", "", R"({"url":5,"status":7})"}});
  cases.push_back({"403 not_editor", Reply::json(R"({"status":"not_editor"})", 403),
                   {false, "not_editor", "", R"({"status":"not_editor"})"}});
  cases.push_back({"413 plain", Reply::text("Payload Too Large", 413), {false, "413", "", "Payload Too Large"}});
  cases.push_back({"1,000 Cyrillic characters", Reply::text(cyrillic, 500), {false, "500", "", repeated("ж", 300)}});
  cases.push_back({"a body over 1 MiB", Reply::json(huge), {false, "200", "", ""}});
  const fs::path picture = png();
  for (auto& c : cases) {
    world.svc.on(hosts::api, "POST", kUploadPath, std::move(c.reply));
    test::LogLines log("Tarvelin::launcher::news");
    EXPECT_EQ(upload_news_image("", "Steve", picture), c.report) << c.name;
    // A stored picture logs one Info line with its url. A failed upload logs nothing here, and the
    // caller learns of it from the report.
    if (c.report.ok) {
      EXPECT_EQ(log.at(log::Level::Info), std::vector<std::string>{"[News] картинка загружена: " + c.report.url}) << c.name;
    } else {
      EXPECT_EQ(log.size(), 0u) << c.name;
    }
  }
}

TEST_F(NewsEditor, PublicationIsVersionSixInKeyOrderWithThePublishReplyRules) {
  const std::string cyrillic = repeated("ж", 1000);
  struct Case {
    const char* name;
    Reply reply;
    NewsPublishReport report;
  };
  // Publishing has no url to look for, so an empty 201 is a success. A 409 counts as success when
  // the status in its JSON speaks of awaiting confirmation, and is then reported as "pending". The
  // plain text reply with a similar word stays a failure, as it has no status member to read. The
  // cut here is at 400 characters, against 300 for uploads.
  std::vector<Case> cases;
  cases.push_back({"200 ok", Reply::json(R"({"status":"published"})"), {true, "published", R"({"status":"published"})"}});
  cases.push_back({"409 pending", Reply::json(R"({"status":"ожидает подтверждения модератора"})", 409),
                   {true, "pending", R"({"status":"ожидает подтверждения модератора"})"}});
  cases.push_back({"409 other", Reply::json(R"({"status":"conflict"})", 409), {false, "conflict", R"({"status":"conflict"})"}});
  cases.push_back({"409 not JSON", Reply::text("подтвердите", 409), {false, "409", "подтвердите"}});
  cases.push_back({"201 empty", Reply::status_only(201), {true, "201", ""}});
  cases.push_back({"1,000 Cyrillic characters", Reply::text(cyrillic, 502), {false, "502", repeated("ж", 400)}});
  cases.push_back({"a body over 1 MiB", Reply::text(std::string((1 << 20) + 1, 'a'), 403), {false, "403", ""}});

  NewsV6 news;
  // The expected body says 6, so the version set by the caller is not the one sent.
  news.version = 3;
  news.updated_by = "Стив";
  news.cards = {NewsCard{.title = "Новость"}, NewsCard{.id = "2", .tag = "t"}};
  // Compared as text, so the key order counts as well as the values. Fields left unset, in the
  // cards and in updated, are written as empty strings and not left out.
  const std::string body =
      R"({"version":6,"updated":"","updated_by":"Стив","cards":[{"id":"","kind":"","title":"Новость","text":"",)"
      R"("image":"","link":"","date":"","tag":""},{"id":"2","kind":"","title":"","text":"","image":"","link":"",)"
      R"("date":"","tag":"t"}]})";
  for (auto& c : cases) {
    world.svc.on(hosts::api, "POST", kPublishPath, std::move(c.reply));
    world.svc.clear_log();
    test::LogLines log("Tarvelin::launcher::news");
    EXPECT_EQ(publish_news_v6("", "Steve", news), c.report) << c.name;
    auto requests = sent();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].path, kPublishPath);
    EXPECT_EQ(requests[0].body, body) << c.name;
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("X-Editor-Hwid"), utils::compute_hwid());
    // Unlike an upload, a publication writes no log line of its own, even when it succeeds.
    EXPECT_EQ(log.size(), 0u) << c.name;
  }
}

TEST_F(NewsEditor, NickIsSentAsGivenUnlessItHoldsAControlCharacter) {
  world.svc.on(hosts::api, "POST", kUploadPath, Reply::json(R"({"url":"https://img.test/a.png"})"));
  world.svc.on(hosts::api, "POST", kPublishPath, Reply::json(R"({"status":"ok"})"));
  const fs::path picture = png();
  // A tab counts as sendable, unlike the other control characters in the list. The last nick is
  // built with its length of 3, since a plain literal would end at the zero byte and leave just
  // "a".
  for (std::string nick : {std::string("Steve"), std::string("Сти\tв"), std::string("a\x01"), std::string("a\r\nX-Injected: 1"),
                           std::string("a\x7F"), std::string("a\0b", 3)}) {
    world.svc.clear_log();
    // The explicit length of 5 keeps the zero byte in the set. Without it the constructor would
    // stop there, and the last nick would be taken for sendable.
    const bool sendable = nick.find_first_of(std::string("\x01\r\n\x7F\0", 5)) == std::string::npos;
    const ImageUploadReport upload = upload_news_image("", nick, picture);
    const NewsPublishReport publish = publish_news_v6("", nick, NewsV6{});
    auto requests = sent();
    if (!sendable) {
      EXPECT_TRUE(requests.empty());
      EXPECT_EQ(upload.status, "network");
      EXPECT_FALSE(upload.ok);
      EXPECT_EQ(publish.status, "network");
      EXPECT_FALSE(publish.ok);
      // The message names the header, which tells this case from a failed connection with the same
      // status.
      EXPECT_NE(upload.detail.find("X-Editor-Nick"), std::string::npos) << upload.detail;
      EXPECT_EQ(publish.detail, upload.detail);
      continue;
    }
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
      EXPECT_EQ(r.header("X-Editor-Nick"), nick) << r.path;
      EXPECT_FALSE(r.header("X-Injected"));
    }
    EXPECT_TRUE(upload.ok);
    EXPECT_TRUE(publish.ok);
  }
}

// The double's parser drops a header line without a value, so this one reads the raw request.
TEST_F(NewsEditor, AnEmptyNickIsSentAsAnEmptyHeader) {
  const std::string reply = R"({"url":"https://img.test/a.png"})";
  // Gives one fixed response, with Content-Length counted from reply. The body serves both calls:
  // the upload needs its url, while publishing does not look for one. The double's own certificate
  // and key are used, because the client has to accept this connection as it does the double's.
  test::RawTlsCapture capture(world.svc.folder() / "server.pem", world.svc.folder() / "server.key",
                              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply);
  // An entry has the form host:port:address:port. The one for the API host on 443 is pointed at
  // the capture's port on the loopback address and the others stay, so the address the launcher
  // asks for is unchanged.
  world.write_settings([&](nlohmann::ordered_json& doc) {
    for (auto& entry : doc["connect_to"]) {
      const std::string text = entry;
      if (text.starts_with(std::string(hosts::api) + ":443:"))
        entry = std::string(hosts::api) + ":443:127.0.0.1:" + std::to_string(capture.port());
    }
  });
  EXPECT_TRUE(upload_news_image("", "", png()).ok);
  EXPECT_TRUE(publish_news_v6("", "", NewsV6{}).ok);
  auto requests = capture.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& raw : requests) {
    // Searching with the line break in front matches the name at the start of a line. The + 2
    // steps over that break; without it the next search would find the same one again.
    const auto at = raw.find("\r\nX-Editor-Nick:");
    ASSERT_NE(at, std::string::npos) << raw.substr(0, raw.find("\r\n\r\n"));
    const auto line_end = raw.find("\r\n", at + 2);
    const std::string line = raw.substr(at + 2, line_end - at - 2);
    EXPECT_TRUE(line == "X-Editor-Nick:" || line == "X-Editor-Nick: ") << line;
  }
}

TEST_F(NewsEditor, TransportFailuresAndAMissingClientAreReportedNotThrown) {
  world.svc.on(hosts::api, "POST", kUploadPath, Reply::json("{}").cut());
  world.svc.stop();
  const ImageUploadReport upload = upload_news_image("", "Steve", png());
  EXPECT_FALSE(upload.ok);
  EXPECT_EQ(upload.status, "network");
  EXPECT_NE(upload.detail.find("error sending request"), std::string::npos) << upload.detail;
  EXPECT_EQ(publish_news_v6("", "Steve", NewsV6{}).status, "network");

  // Names a certificate file that does not exist, so building the HTTP client fails before a
  // request can be made. That has a status of its own, no_client, and the same text for both
  // calls.
  world.write_settings([&](nlohmann::ordered_json& doc) { doc["extra_ca_file"] = (world.home.root() / "no-ca.pem").string(); });
  const ImageUploadReport no_client = upload_news_image("", "Steve", png());
  EXPECT_EQ(no_client.status, "no_client");
  EXPECT_TRUE(no_client.detail.starts_with("Не удалось создать HTTP клиент: ")) << no_client.detail;
  const NewsPublishReport no_client_publish = publish_news_v6("", "Steve", NewsV6{});
  EXPECT_EQ(no_client_publish.status, "no_client");
  EXPECT_EQ(no_client_publish.detail, no_client.detail);
  // The editor check answers with a bare bool, so a client that cannot be built reads the same as
  // "not an editor".
  EXPECT_FALSE(is_news_editor());
}

TEST_F(NewsEditor, EditorCheckReadsTheReplyWhateverItsStatus) {
  test::AuthAnswers answers;
  answers.editors = {utils::compute_hwid()};
  test::serve_auth(world.svc, answers);
  EXPECT_TRUE(is_news_editor()) << "signed, with this device's id in the query";
  auto asked = world.svc.find(hosts::gate, test::auth_paths::editor);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].query_param("hwid"), utils::compute_hwid());
  // With the default answers the same call turns false, so the earlier true was not kept.
  test::serve_auth(world.svc);
  EXPECT_FALSE(is_news_editor());

  struct Case {
    const char* name;
    Reply reply;
    bool editor;
  };
  // Only the JSON boolean true makes an editor: the string "true" and the number 1 do not. The
  // HTTP code is not looked at, so a 500 with true passes. Unreadable and oversized replies give
  // false and no error.
  std::vector<Case> cases;
  cases.push_back({"500 with true", Reply::json(R"({"editor":true})", 500), true});
  cases.push_back({"the string true", Reply::json(R"({"editor":"true"})"), false});
  cases.push_back({"the number 1", Reply::json(R"({"editor":1})"), false});
  cases.push_back({"no member", Reply::json(R"({"status":"ok"})"), false});
  cases.push_back({"not an object", Reply::json("[true]"), false});
  cases.push_back({"not JSON", Reply::text("editor"), false});
  cases.push_back({"a body over 1 MiB", Reply::json(R"({"editor":true,"pad":")" + std::string(1 << 20, 'a') + "\"}"), false});
  for (auto& c : cases) {
    world.svc.on(hosts::gate, "GET", test::auth_paths::editor, std::move(c.reply));
    EXPECT_EQ(is_news_editor(), c.editor) << c.name;
  }
}

TEST_F(NewsEditor, EditorCheckGivesUpAfterTwelveSeconds) {
  // The reply that never finishes would say true, so false shows that the wait was ended and not
  // answered.
  world.svc.on(hosts::gate, "GET", test::auth_paths::editor, Reply::json(R"({"editor":true})").hang());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(is_news_editor());
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the full wait was granted, and the wide upper one leaves room for a
  // slow machine.
  EXPECT_GE(took, 12s);
  EXPECT_LT(took, 60s);
}

TEST_F(NewsEditor, CommandsAnswerTheReportsInKeyOrder) {
  install_command_bodies();
  world.svc.on(hosts::api, "POST", kUploadPath, Reply::json(R"({"url":"https://img.test/a.png"})"));
  world.svc.on(hosts::api, "POST", kPublishPath, Reply::status_only(201));
  auto upload = test::call_command_waiting(
      "upload_news_image", {{"endpoint", ""}, {"nick", "Steve"}, {"path", png().string()}});
  ASSERT_TRUE(upload) << upload.error();
  EXPECT_EQ(upload->dump(), R"({"ok":true,"status":"200","url":"https://img.test/a.png","detail":"{\"url\":\"https://img.test/a.png\"}"})");
  // The news arrives as the page's JSON: version 3 is accepted and sent as 6, and a card with a
  // title alone is filled out with empty fields.
  auto publish = test::call_command_waiting(
      "publish_news_v6", {{"endpoint", ""}, {"nick", ""}, {"news", nlohmann::json::parse(R"({"version":3,"cards":[{"title":"T"}]})")}});
  ASSERT_TRUE(publish) << publish.error();
  EXPECT_EQ(publish->dump(), R"({"ok":true,"status":"201","detail":""})");
  EXPECT_EQ(world.svc.find(hosts::api, kPublishPath).at(0).body,
            R"({"version":6,"updated":"","updated_by":"","cards":[{"id":"","kind":"","title":"T","text":"","image":"",)"
            R"("link":"","date":"","tag":""}]})");
  test::serve_auth(world.svc);
  auto editor = test::call_command_waiting("is_news_editor");
  ASSERT_TRUE(editor) << editor.error();
  EXPECT_EQ(*editor, false);
}

}  // namespace
}  // namespace tarvelin
