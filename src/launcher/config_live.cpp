/*
 * Lays the parts of a live document into one JSON object, then reads that object back as a typed
 * record. Later assignments replace earlier ones, so the order of the steps is the order of
 * precedence. With or without a fetched document, the result passes through the same closing
 * steps: handing on the gate address, then saving.
 */
#include "launcher/config_live.hpp"

#include "core/json.hpp"
#include "core/log.hpp"
#include "launcher/live_cache.hpp"
#include "launcher/gate_base.hpp"

namespace tarvelin {

namespace {

constexpr std::string_view kTarget = "Tarvelin::launcher::config";

nlohmann::json string_list(const std::vector<std::string>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& entry : list) out.push_back(entry);
  return out;
}

}  // namespace

nlohmann::json remote_config_object(const Live& live) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : live.settings) object[name] = value;
  for (const auto& [name, value] : live.conditions) object[name] = value;

  constexpr std::pair<std::string_view, std::string_view> kLinks[] = {
      {"telegram", "link_telegram"}, {"discord", "link_discord"}, {"shop", "link_shop"}, {"news", "link_news"}};
  for (const auto& [link, field] : kLinks) {
    auto found = live.links.find(std::string(link));
    if (found != live.links.end()) object[std::string(field)] = found->second;
  }
  // Runs after the links, so the Telegram address fills in when settings, conditions and a "news"
  // link all left the field unset: with links {"telegram": T} alone, `link_telegram` and
  // `link_news` both become T.
  if (!object.contains("link_news")) {
    auto telegram = live.links.find("telegram");
    if (telegram != live.links.end()) object["link_news"] = telegram->second;
  }

  auto gate = live.endpoints.find("gate");
  if (gate != live.endpoints.end()) object["gate_base"] = gate->second;

  // An empty or absent list leaves the field alone, so a value laid down from settings or
  // conditions survives instead of giving way to an empty array.
  auto put_list = [&](std::string_view mirror, std::string_view field) {
    std::vector<std::string> list = mirror_urls(live, mirror);
    if (!list.empty()) object[std::string(field)] = string_list(list);
  };
  put_list("live", "settings_mirrors");
  put_list("live", "ui_mirrors");
  put_list("news", "news_mirrors");
  put_list("index", "index_mirrors");
  return object;
}

RemoteConfig remote_config_from_live(const Live& live) {
  auto read = read_remote_config(json::write_nlohmann(remote_config_object(live)));
  if (!read) return default_remote_config();
  return std::move(*read);
}

RemoteConfig fetch_remote_config() {
  auto fetched = fetch_live();
  RemoteConfig result;
  if (fetched) {
    result = remote_config_from_live(fetched->first);
  } else {
    log::warn(kTarget, "[Live] Проверенного live.json нет, работаем на сохранённых настройках");
    result = load_remote_config();
  }
  // An empty base leaves the auth-service address as it was.
  if (!result.gate_base.empty()) set_gate_base(result.gate_base);
  (void)save_remote_config(result);
  return result;
}

}  // namespace tarvelin
