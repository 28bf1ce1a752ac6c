#pragma once
// The security notice the player accepts before playing, and the marker that records the
// acceptance.
//
// The notice is an unsigned document, "/GDPR.json", read from two fixed mirrors (the
// raw-content mirror first, then the download host) into a `SecurityNotice`. Every key is
// optional; a repeated key, a wrong type (null included), a `version` outside 0..2^32-1 or
// trailing text refuses the document, and then the built-in notice is answered, so the fetch
// never fails. Each button label takes its default on its own.
//
// The marker is the file ".notice_accepted" in the application config folder; only its
// existence counts.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace tarvelin {

inline constexpr std::string_view kNoticeAcceptLabel = "Принимаю";
inline constexpr std::string_view kNoticeDeclineLabel = "Не принимаю";

struct NoticeRules {
  std::string title;
  std::string subtitle;
  std::vector<std::string> items;
  bool operator==(const NoticeRules&) const = default;
};

struct NoticePrivacy {
  std::string title;
  std::vector<std::string> paragraphs;
  bool operator==(const NoticePrivacy&) const = default;
};

struct NoticeSupport {
  std::string text;
  std::string url;
  bool operator==(const NoticeSupport&) const = default;
};

struct NoticeUi {
  std::string accept_label{kNoticeAcceptLabel};
  std::string decline_label{kNoticeDeclineLabel};
  bool operator==(const NoticeUi&) const = default;
};

struct SecurityNotice {
  bool enabled = false;
  std::uint32_t version = 0;
  std::string title;
  NoticeRules rules;
  NoticePrivacy privacy;
  NoticeSupport support;
  NoticeUi ui;
  bool operator==(const SecurityNotice&) const = default;
};

}  // namespace tarvelin

template <>
struct tarvelin::json::Record<tarvelin::NoticeRules> {
  using R = tarvelin::NoticeRules;
  static constexpr std::string_view name = "NoticeRules";
  static constexpr auto fields = std::tuple{json::field("title", &R::title, json::or_default),
                                            json::field("subtitle", &R::subtitle, json::or_default),
                                            json::field("items", &R::items, json::or_default)};
};

template <>
struct tarvelin::json::Record<tarvelin::NoticePrivacy> {
  using R = tarvelin::NoticePrivacy;
  static constexpr std::string_view name = "NoticePrivacy";
  static constexpr auto fields = std::tuple{json::field("title", &R::title, json::or_default),
                                            json::field("paragraphs", &R::paragraphs, json::or_default)};
};

template <>
struct tarvelin::json::Record<tarvelin::NoticeSupport> {
  using R = tarvelin::NoticeSupport;
  static constexpr std::string_view name = "NoticeSupport";
  static constexpr auto fields =
      std::tuple{json::field("text", &R::text, json::or_default), json::field("url", &R::url, json::or_default)};
};

template <>
struct tarvelin::json::Record<tarvelin::NoticeUi> {
  using R = tarvelin::NoticeUi;
  static constexpr std::string_view name = "NoticeUi";
  static constexpr auto fields = std::tuple{
      json::field("accept_label", &R::accept_label, [] { return std::string(tarvelin::kNoticeAcceptLabel); }),
      json::field("decline_label", &R::decline_label, [] { return std::string(tarvelin::kNoticeDeclineLabel); })};
};

template <>
struct tarvelin::json::Record<tarvelin::SecurityNotice> {
  using R = tarvelin::SecurityNotice;
  static constexpr std::string_view name = "SecurityNotice";
  static constexpr auto fields = std::tuple{
      json::field("enabled", &R::enabled, json::or_default), json::field("version", &R::version, json::or_default),
      json::field("title", &R::title, json::or_default),     json::field("rules", &R::rules, json::or_default),
      json::field("privacy", &R::privacy, json::or_default), json::field("support", &R::support, json::or_default),
      json::field("ui", &R::ui, [] { return tarvelin::NoticeUi{}; })};
};

namespace tarvelin {

// The two button labels, "Принимаю" and "Не принимаю".
NoticeUi default_notice_ui();

// The notice answered when the document cannot be had or read (`enabled` false, version 2),
// built anew on every call. The administrators' names and the bug-report invite are build
// settings.
SecurityNotice builtin_security_notice();

// The two mirrors of "/GDPR.json", raw-content mirror first.
std::vector<std::string> notice_mirrors();

// The fetched notice, or the built-in one; never fails. Blocks up to the mirror deadline.
SecurityNotice fetch_security_notice();

// The marker's path; the config folder is created first. Its error text on failure.
Result<std::filesystem::path> notice_marker_path();

// Creates (or truncates) the marker and writes the one byte "1".
Status write_notice_marker();

// Registers `fetch_security_notice` with the dispatcher.
void register_notice_commands();

}  // namespace tarvelin
