#include "launcher/news.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/command_registry.hpp"
#include "core/log.hpp"
#include "core/single_flight.hpp"
#include "core/strings.hpp"
#include "launcher/remote_config.hpp"
#include "utils/http_clients.hpp"
#include "utils/mirrors.hpp"

namespace tarvelin {
namespace {

constexpr std::string_view kTarget = "Tarvelin::launcher::news";
// The older list's arrival is logged as the application's own line.
constexpr std::string_view kShellTarget = "Tarvelin";

constexpr std::string_view kNewsV3Path = "/cloud/news/news_v3.json";
constexpr std::string_view kNewsV6Path = "/news-v6.json";

NewsV6 fetch_news_v6_now(const std::vector<std::string>& mirrors) {
  auto client = http::Client::create(utils::document_client_settings(std::chrono::seconds(600)));
  if (!client) return {};
  auto fetched = utils::fetch_text_from_mirrors(*client, mirrors, utils::mirror_stamp());
  if (!fetched) return {};
  auto news = read_news_v6(fetched->body);
  if (!news) {
    log::warn(kTarget, cat("[News] Некорректный news-v6.json с ", fetched->mirror_url, ": ", news.error()));
    return {};
  }
  log::info(kTarget, cat("[News] v", news->version, " с ", fetched->mirror_url, " · карточек ", news->cards.size()));
  return std::move(*news);
}

// The page asks for the cards again whenever its live document is replaced, which at start-up
// happens while the first fetch is still under way. A call that finds a fetch of the same
// mirror list under way takes its answer: both ask the same addresses at the same moment. A
// publication from this launcher starts a new round, so no call after it is answered by a
// fetch that may have read the cards before it.
SingleFlight<NewsV6> NEWS_FETCHES;
std::atomic<std::uint64_t> publications{0};

// The round of publications and the addresses a fetch asks, in order.
std::string news_fetch_key(const std::vector<std::string>& mirrors) {
  std::string key = std::to_string(publications.load());
  for (const auto& mirror : utils::merge_mirrors(mirrors, builtin_news_v6_mirrors())) key += cat("\n", mirror);
  return key;
}

}  // namespace

std::vector<std::string> builtin_news_v3_mirrors() {
  return {utils::raw_content_url(kNewsV3Path), utils::download_host_url(kNewsV3Path)};
}

std::vector<std::string> builtin_news_v6_mirrors() {
  return {utils::raw_content_url(kNewsV6Path), utils::download_host_url(kNewsV6Path)};
}

Result<NewsV6> read_news_v6(std::string_view text) { return json::read<NewsV6>(text); }

std::string news_v6_text(const NewsV6& news) { return json::to_string(news); }

Result<std::vector<NewsItem>> load_news_v3() {
  auto client = http::Client::create(utils::document_client_settings(std::chrono::seconds(15)));
  if (!client) return fail(cat("HTTP client error: ", client.error()));
  const auto mirrors = utils::merge_mirrors(load_remote_config().news_mirrors, builtin_news_v3_mirrors());
  auto fetched = utils::fetch_text_from_mirrors(*client, mirrors, utils::mirror_stamp());
  if (!fetched) return fail("Новости недоступны: ни одно зеркало не ответило");
  log::info(kShellTarget, cat("[News] Новости загружены с ", fetched->mirror_url));
  auto items = json::read<std::vector<NewsItem>>(fetched->body);
  if (!items) return fail(cat("Ошибка парсинга новостей с ", fetched->mirror_url, ": ", items.error()));
  return items;
}

NewsV6 fetch_news_v6(const std::vector<std::string>& mirrors) {
  return NEWS_FETCHES.run(news_fetch_key(mirrors), [&mirrors] {
    return fetch_news_v6_now(utils::merge_mirrors(mirrors, builtin_news_v6_mirrors()));
  });
}

void note_news_publication() { ++publications; }

bool wait_for_news_fetch_waiters_for_test(const std::vector<std::string>& mirrors, std::size_t n,
                                          std::chrono::milliseconds timeout) {
  return NEWS_FETCHES.wait_for_waiters(news_fetch_key(mirrors), n, timeout);
}

void register_news_commands() {
  register_command("fetch_news", [](const CommandArgs&) -> Result<CommandAnswer> {
    auto items = load_news_v3();
    if (!items) return fail(items.error());
    return json::to_ordered_nlohmann_as(*items);
  });
  register_command("fetch_news_v6", [](const CommandArgs& args) -> Result<CommandAnswer> {
    auto mirrors = args.text_list("mirrors");
    if (!mirrors) return fail(mirrors.error());
    return json::to_ordered_nlohmann_as(fetch_news_v6(*mirrors));
  });
}

}  // namespace tarvelin
