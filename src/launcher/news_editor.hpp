#pragma once
// The news editor's three calls to the maker's services: whether this device may edit, a
// picture upload and a publication of the whole card document.
//
// The launcher grants nothing itself: the services decide from the signed request, the
// device id (`X-Editor-Hwid`) and the nickname (`X-Editor-Nick`, sent exactly as given).
// None of the calls fails towards the page: the check answers false, the other two a report
// whose `ok` is false and whose `status` and `detail` say why. Reply bodies are read up to
// 1 MiB; a longer one counts as unreadable.
//
// An upload publishes the bytes of a file the page names, so it takes only a regular file
// (a link is followed) whose content begins with the signature of a PNG, JPEG, GIF or WebP
// picture: no settings, log or key file can leave the machine through it.
//
// Every call blocks for up to its time-out (12 s, 120 s, 90 s): call them from a task.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json_record.hpp"
#include "launcher/news.hpp"

namespace tarvelin {

struct ImageUploadReport {
  bool ok = false;
  std::string status;
  std::string url;
  std::string detail;
  bool operator==(const ImageUploadReport&) const = default;
};

struct NewsPublishReport {
  bool ok = false;
  std::string status;
  std::string detail;
  bool operator==(const NewsPublishReport&) const = default;
};

}  // namespace tarvelin

template <>
struct tarvelin::json::Record<tarvelin::ImageUploadReport> {
  using R = tarvelin::ImageUploadReport;
  static constexpr std::string_view name = "ImageUploadReport";
  static constexpr auto fields = std::tuple{json::field("ok", &R::ok), json::field("status", &R::status),
                                            json::field("url", &R::url), json::field("detail", &R::detail)};
};

template <>
struct tarvelin::json::Record<tarvelin::NewsPublishReport> {
  using R = tarvelin::NewsPublishReport;
  static constexpr std::string_view name = "NewsPublishReport";
  static constexpr auto fields =
      std::tuple{json::field("ok", &R::ok), json::field("status", &R::status), json::field("detail", &R::detail)};
};

namespace tarvelin {

// The largest picture accepted, limit included.
inline constexpr std::size_t kNewsImageLimit = std::size_t{6} << 20;

// The built-in endpoints on the maker's API host.
std::string builtin_upload_endpoint();
std::string builtin_publish_endpoint();

// The configured address, trimmed, when it is an https address on the API or auth host;
// otherwise `builtin`.
std::string editor_endpoint(std::string_view configured, const std::string& builtin);

// Whether the file's first bytes are those of a PNG, JPEG, GIF or WebP picture.
bool looks_like_picture(std::string_view bytes);

// Whether the auth service lists this device as a news editor.
bool is_news_editor();

// How the services' answers are read, given the status and the body as decoded text: the
// editor check's body (an object whose "editor" is true), and the reports of an upload and of
// a publication.
bool editor_answer_allows(std::string_view body);
ImageUploadReport image_upload_report(long status, std::string_view body);
NewsPublishReport news_publish_report(long status, std::string_view body);

ImageUploadReport upload_news_image(std::string_view endpoint, std::string_view nick,
                                    const std::filesystem::path& path);

// Publishes `news` with its version set to 6.
NewsPublishReport publish_news_v6(std::string_view endpoint, std::string_view nick, NewsV6 news);

// Registers `is_news_editor`, `upload_news_image` and `publish_news_v6` with the dispatcher.
void register_news_editor_commands();

}  // namespace tarvelin
