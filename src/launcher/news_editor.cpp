/*
 * Checks whether this machine may edit news, uploads pictures and publishes the card document.
 * Both posts take the same path: the nickname is checked, an endpoint is chosen, `editor_post`
 * builds and signs the request, and `reply_of` separates an answer that has a status from a
 * transport failure. The report builders work on status and body alone, without the network.
 * Failures come back inside the reports as a short status and a detail, while command errors are
 * left for bad arguments. Publishing also moves the news fetch round on, before and after its
 * request.
 */
#include "launcher/news_editor.hpp"

#include <chrono>
#include <optional>
#include <system_error>

#include "core/build_settings.hpp"
#include "core/command_registry.hpp"
#include "core/http_text.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "launcher/gate_base.hpp"
#include "utils/http_clients.hpp"
#include "utils/hwid.hpp"
#include "utils/install_key.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr std::string_view kTarget = "Tarvelin::launcher::news";

// 1 << 20 is 1,048,576 bytes, the largest reply body the requests here accept.
constexpr std::size_t kReplyLimit = std::size_t{1} << 20;
constexpr std::size_t kUploadDetailChars = 300;
constexpr std::size_t kPublishDetailChars = 400;

// A header value may hold tab but no other control character; libcurl would send one as it
// stands, so a nickname with a line break could add headers of its own.
bool fits_header_value(std::string_view value) {
  // The unsigned type matters: where plain char is signed, the bytes of a Cyrillic nickname would
  // be negative, compare below 0x20 and be refused.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

constexpr std::string_view kBadNickText =
    "ник содержит управляющий символ и не может быть передан в заголовке X-Editor-Nick; запрос не отправлен";

struct Reply {
  long status = 0;
  std::string body;  // empty when it could not be read
};

// The status code and body of an exchange that got a status; none for a transport failure,
// with its text in `error`.
std::optional<Reply> reply_of(const http::Outcome& outcome, std::string& error) {
  if (outcome) return Reply{outcome->status, http::decode_text(outcome->body, outcome->header("Content-Type").value_or(""))};
  const http::Error& e = outcome.error();
  // The service did answer here, only its body was lost or too long. Keeping the status lets a
  // publication answered with 200 still count as done, with "200" as its status text; an upload
  // fails all the same, because its address was in the body.
  if (e.status != 0 && (e.kind == http::Error::Kind::Body || e.kind == http::Error::Kind::TooLarge)) {
    return Reply{e.status, {}};
  }
  error = e.text;
  return std::nullopt;
}

// The service's "status" string when the reply is an object that holds one, else the code.
std::string status_text_of(const Reply& reply) {
  // A body of {"status":"saved"} gives "saved"; an HTML error page sent with 502 does not parse
  // and gives "502".
  auto parsed = json::parse(reply.body);
  if (parsed && parsed->is_object()) {
    const json::Value* status = parsed->find("status");
    if (status && status->is_string()) return status->text;
  }
  return cat(reply.status);
}

// Empty stands for every fault alike: text that is not JSON, no "url" member, or one that is not a
// string.
std::string url_of(const Reply& reply) {
  auto parsed = json::parse(reply.body);
  if (!parsed || !parsed->is_object()) return {};
  const json::Value* url = parsed->find("url");
  return url && url->is_string() ? url->text : std::string();
}

bool success(long status) { return status >= 200 && status <= 299; }

http::Request editor_post(std::string url, std::string_view nick, std::string_view content_type, std::string body,
                          seconds timeout) {
  http::Request r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"X-Editor-Hwid", utils::compute_hwid()}, {"X-Editor-Nick", std::string(nick)},
               {"content-type", std::string(content_type)}};
  r.body = std::move(body);
  r.timeout = timeout;
  r.max_body = kReplyLimit;
  // Copied beforehand because the call below moves the request away; reading `r.body` as another
  // argument of that call could find it already emptied.
  const std::string signed_body = r.body;
  return utils::sign_request(std::move(r), "POST", url, signed_body);
}

ImageUploadReport upload_failure(std::string status, std::string detail) {
  return ImageUploadReport{false, std::move(status), {}, std::move(detail)};
}

std::string not_a_picture(const fs::path& path) { return cat("не картинка: ", text::path_text(path)); }

}  // namespace

std::string builtin_upload_endpoint() { return cat("https://", build_settings().api_host, "/api/pics/upload"); }

std::string builtin_publish_endpoint() { return cat("https://", build_settings().api_host, "/api/news/publish"); }

// The configured address is used only when `is_signing_host` accepts it after trimming; otherwise
// the request, with its hardware id and signature, goes to the built-in one.
std::string editor_endpoint(std::string_view configured, const std::string& builtin) {
  std::string_view trimmed = text::trim(configured);
  return utils::is_signing_host(trimmed) ? std::string(trimmed) : builtin;
}

bool looks_like_picture(std::string_view bytes) {
  constexpr std::string_view kPng("\x89PNG\r\n\x1A\n", 8);
  constexpr std::string_view kJpeg("\xFF\xD8\xFF", 3);
  if (bytes.starts_with(kPng) || bytes.starts_with(kJpeg)) return true;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return true;
  // The length test comes first because `substr(8, 4)` throws on fewer than 8 bytes. Bytes 4 to 7
  // hold the RIFF size and are not compared.
  return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
}

// A client that cannot be built or a request that fails answers false, the same as a refusal. The
// address that is signed must be the very one sent, so both come from `url`.
bool is_news_editor() {
  auto client = utils::build_api_client();
  if (!client) return false;
  const std::string url = cat(gate_url(""), "/api/v1/news/editor?hwid=", url::percent_encode(utils::compute_hwid()));
  http::Request request;
  request.url = url;
  request.timeout = seconds(12);
  request.max_body = kReplyLimit;
  auto outcome = client->send(utils::sign_request(std::move(request), "GET", url, ""));
  if (!outcome) return false;
  return editor_answer_allows(outcome->body);
}

bool editor_answer_allows(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return false;
  const json::Value* editor = parsed->find("editor");
  // Only the JSON value true allows editing; the text "true", the number 1 and a missing member do
  // not.
  return editor && editor->kind == json::Kind::Bool && editor->boolean;
}

ImageUploadReport image_upload_report(long status, std::string_view body) {
  const Reply reply{status, std::string(body)};
  ImageUploadReport report;
  report.url = url_of(reply);
  // A picture without an address is of no use to a card, so 200 with {"status":"ok"} is reported
  // as not ok, with status "ok".
  report.ok = success(reply.status) && !report.url.empty();
  report.status = status_text_of(reply);
  report.detail = text::truncate_chars(reply.body, kUploadDetailChars);
  return report;
}

NewsPublishReport news_publish_report(long status, std::string_view body) {
  const Reply reply{status, std::string(body)};
  NewsPublishReport report;
  report.status = status_text_of(reply);
  // A 409 whose status text contains this word stem means the publication awaits confirmation. For
  // example, 409 with "ожидает подтверждения" becomes ok with status "pending", while a 409 with
  // other text stays a failure. The search is case-sensitive.
  if (reply.status == 409 && report.status.find("подтвержд") != std::string::npos) {
    report.ok = true;
    report.status = "pending";
  } else {
    report.ok = success(reply.status);
  }
  report.detail = text::truncate_chars(reply.body, kPublishDetailChars);
  return report;
}

// The file is examined completely before a client is built, so a wrong path, size or format costs
// no request. The size is tested before reading, which keeps an oversized file out of memory.
ImageUploadReport upload_news_image(std::string_view endpoint, std::string_view nick, const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return upload_failure("no_file", files::os_error_text(ec.value()));
  if (!fs::is_regular_file(status)) return upload_failure("no_file", not_a_picture(path));
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return upload_failure("no_file", files::os_error_text(ec.value()));
  if (size == 0 || size > kNewsImageLimit) {
    // The shift turns bytes into whole MiB, rounded down; an empty file shares this status and
    // shows 0.
    return upload_failure("too_big", cat(size >> 20, " МиБ, предел ", kNewsImageLimit >> 20, " МиБ"));
  }
  auto bytes = files::read_file(path);
  if (!bytes) return upload_failure("no_file", bytes.error());
  if (!looks_like_picture(*bytes)) return upload_failure("no_file", not_a_picture(path));

  auto client = utils::build_api_client();
  if (!client) return upload_failure("no_client", client.error());
  // Tested before the request is built, since the nickname goes into a header as it stands.
  if (!fits_header_value(nick)) return upload_failure("network", std::string(kBadNickText));
  const std::string url = editor_endpoint(endpoint, builtin_upload_endpoint());
  std::string error;
  auto reply = reply_of(
      client->send(editor_post(url, nick, "application/octet-stream", std::move(*bytes), seconds(120))), error);
  if (!reply) return upload_failure("network", error);

  ImageUploadReport report = image_upload_report(reply->status, reply->body);
  if (report.ok) log::info(kTarget, cat("[News] картинка загружена: ", report.url));
  return report;
}

NewsPublishReport publish_news_v6(std::string_view endpoint, std::string_view nick, NewsV6 news) {
  auto client = utils::build_api_client();
  if (!client) return NewsPublishReport{false, "no_client", client.error()};
  if (!fits_header_value(nick)) return NewsPublishReport{false, "network", std::string(kBadNickText)};
  const std::string url = editor_endpoint(endpoint, builtin_publish_endpoint());
  // Whatever version the caller passed is overwritten before the document is serialized.
  news.version = 6;
  std::string error;
  // Noted twice on purpose. If the round was 4, it is 5 while the request runs and 6 afterwards: a
  // fetch begun before or during the publication may hold the old cards, and no later call joins
  // it. The second note comes before the failure test because a request that broke off may still
  // have reached the service.
  note_news_publication();
  auto reply =
      reply_of(client->send(editor_post(url, nick, "application/json", news_v6_text(news), seconds(90))), error);
  note_news_publication();
  if (!reply) return NewsPublishReport{false, "network", error};

  return news_publish_report(reply->status, reply->body);
}

void register_news_editor_commands() {
  register_command("is_news_editor", [](const CommandArgs&) -> Result<CommandAnswer> { return is_news_editor(); });
  register_command("upload_news_image", [](const CommandArgs& args) -> Result<CommandAnswer> {
    auto endpoint = args.text("endpoint");
    if (!endpoint) return fail(endpoint.error());
    auto nick = args.text("nick");
    if (!nick) return fail(nick.error());
    auto path = args.text("path");
    if (!path) return fail(path.error());
    // A failed upload is still a successful command: the caller must look at `ok` in the report.
    return json::to_ordered_nlohmann_as(upload_news_image(*endpoint, *nick, fs::path(*path)));
  });
  register_command("publish_news_v6", [](const CommandArgs& args) -> Result<CommandAnswer> {
    auto endpoint = args.text("endpoint");
    if (!endpoint) return fail(endpoint.error());
    auto nick = args.text("nick");
    if (!nick) return fail(nick.error());
    auto news = args.get<NewsV6>("news");
    if (!news) return fail(news.error());
    return json::to_ordered_nlohmann_as(publish_news_v6(*endpoint, *nick, std::move(*news)));
  });
}

}  // namespace tarvelin
