#pragma once
// Whether the auth service has banned this device, asked before the player tries to play so
// the page can show the ban at once.
//
// Every outcome other than a ban (switched off, no client, network failure, any status but
// 403, a 403 without a ban code, an unreadable record) is "no ban known": the check never
// fails on the service's account and writes no log lines. Blocking; run it as a task.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.hpp"

namespace tarvelin::minecraft {

// The service's ban record, read strictly (a repeated key or a wrong type makes it
// unreadable) and answered to the page compact in this key order.
struct BanInfo {
  std::string status;     // "hwid_banned", "ip_banned"
  std::string nicks;      // the nicknames seen on this device, as one text
  std::string reason;
  std::string actor;
  std::string date_end;   // empty for a ban without end
  std::int32_t permanent = 0;  // 1 marks a permanent ban
};

// The ban of this device as the service's check call reports it for the trimmed nickname
// ("probe" when it is blank), or nothing. Asks only while the gate's `enabled` and
// `device_ban_check` are both on.
std::optional<BanInfo> check_device_ban(std::string_view nick);

}  // namespace tarvelin::minecraft

template <>
struct tarvelin::json::Record<tarvelin::minecraft::BanInfo> {
  using R = tarvelin::minecraft::BanInfo;
  static constexpr std::string_view name = "BanInfo";
  static constexpr auto fields = std::tuple{json::field("status", &R::status, json::or_default),
                                            json::field("nicks", &R::nicks, json::or_default),
                                            json::field("reason", &R::reason, json::or_default),
                                            json::field("actor", &R::actor, json::or_default),
                                            json::field("date_end", &R::date_end, json::or_default),
                                            json::field("permanent", &R::permanent, json::or_default)};
};
