#pragma once
// The launcher's news in its two published forms, read from the document hosts.
//
// News cards ("/news-v6.json", `NewsV6`) are what the page shows and what the editor
// publishes back; the older list ("/cloud/news/news_v3.json", `NewsItem`) is still served
// for tools that ask for it. The launcher gives no field a meaning: every value is read
// strictly, defaulted and carried on unchanged. Both readers refuse a whole document for one
// fault (a repeated key, a wrong type, null included, trailing text), so no partial list
// ever reaches the page.
//
// The fetches block for up to the mirror deadline (12 s): call them from a task.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace tarvelin {

struct NewsSlide {
  std::string title;
  std::string description;
  std::string image;
  std::string link;
  bool operator==(const NewsSlide&) const = default;
};

struct NewsItem {
  std::string id;
  std::string type = "card";
  std::string title;
  std::string description;
  std::string image;
  std::string link;
  std::string span;
  std::string date;
  std::vector<NewsSlide> slides;
  bool operator==(const NewsItem&) const = default;
};

struct NewsCard {
  std::string id{};
  std::string kind{};
  std::string title{};
  std::string text{};
  std::string image{};
  std::string link{};
  std::string date{};
  std::string tag{};
  bool operator==(const NewsCard&) const = default;
};

struct NewsV6 {
  std::uint32_t version = 0;
  std::string updated;
  std::string updated_by;
  std::vector<NewsCard> cards;
  bool operator==(const NewsV6&) const = default;
};

}  // namespace tarvelin

template <>
struct tarvelin::json::Record<tarvelin::NewsSlide> {
  using R = tarvelin::NewsSlide;
  static constexpr std::string_view name = "NewsSlide";
  static constexpr auto fields = std::tuple{
      json::field("title", &R::title, json::or_default), json::field("description", &R::description, json::or_default),
      json::field("image", &R::image, json::or_default), json::field("link", &R::link, json::or_default)};
};

template <>
struct tarvelin::json::Record<tarvelin::NewsItem> {
  using R = tarvelin::NewsItem;
  static constexpr std::string_view name = "NewsItem";
  static constexpr auto fields = std::tuple{
      json::field("id", &R::id, json::or_default),
      json::field("type", &R::type, [] { return std::string("card"); }),
      json::field("title", &R::title, json::or_default),
      json::field("description", &R::description, json::or_default),
      json::field("image", &R::image, json::or_default),
      json::field("link", &R::link, json::or_default),
      json::field("span", &R::span, json::or_default),
      json::field("date", &R::date, json::or_default),
      json::field("slides", &R::slides, json::or_default)};
};

template <>
struct tarvelin::json::Record<tarvelin::NewsCard> {
  using R = tarvelin::NewsCard;
  static constexpr std::string_view name = "NewsCard";
  static constexpr auto fields = std::tuple{
      json::field("id", &R::id, json::or_default),       json::field("kind", &R::kind, json::or_default),
      json::field("title", &R::title, json::or_default), json::field("text", &R::text, json::or_default),
      json::field("image", &R::image, json::or_default), json::field("link", &R::link, json::or_default),
      json::field("date", &R::date, json::or_default),   json::field("tag", &R::tag, json::or_default)};
};

template <>
struct tarvelin::json::Record<tarvelin::NewsV6> {
  using R = tarvelin::NewsV6;
  static constexpr std::string_view name = "NewsV6";
  static constexpr auto fields = std::tuple{
      json::field("version", &R::version, json::or_default), json::field("updated", &R::updated, json::or_default),
      json::field("updated_by", &R::updated_by, json::or_default), json::field("cards", &R::cards, json::or_default)};
};

namespace tarvelin {

// Built-in addresses, raw-content mirror first, then the download host.
std::vector<std::string> builtin_news_v3_mirrors();
std::vector<std::string> builtin_news_v6_mirrors();

// The older list from the remote settings' `news_mirrors` and the built-in pair. Fails with
// "HTTP client error: {}", "Новости недоступны: ни одно зеркало не ответило" or
// "Ошибка парсинга новостей с {mirror}: {fault}". The first successful mirror decides; its
// INFO line (target `Tarvelin`) is written before its text is read.
Result<std::vector<NewsItem>> load_news_v3();

// The card document from the caller's mirrors and the built-in pair. Never fails: any
// problem answers the empty document (a broken document is logged at WARN).
// A call that finds a fetch of the same effective mirror list under way takes that fetch's
// answer instead of asking again.
NewsV6 fetch_news_v6(const std::vector<std::string>& mirrors);

// A publication of the cards begins or ends: fetches under way may have read the cards before
// it, so later calls are not joined to them.
void note_news_publication();
// Tests only: waits until `n` calls of `fetch_news_v6` with these mirrors wait for the fetch
// under way; false when `timeout` passed first.
bool wait_for_news_fetch_waiters_for_test(const std::vector<std::string>& mirrors, std::size_t n,
                                          std::chrono::milliseconds timeout);

// The document's strict reading and its compact writing with every key in order.
Result<NewsV6> read_news_v6(std::string_view text);
std::string news_v6_text(const NewsV6& news);

// Registers `fetch_news` and `fetch_news_v6` with the dispatcher.
void register_news_commands();

}  // namespace tarvelin
