/*
 * Sends one signed session check with the trimmed nickname and this machine's hardware id, then
 * narrows the answer step by step to a BanInfo.
 */
#include "minecraft/device_ban.hpp"

#include "core/text.hpp"
#include "launcher/gate_base.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/gate.hpp"
#include "utils/http_clients.hpp"
#include "utils/hwid.hpp"

namespace tarvelin::minecraft {
namespace {

constexpr std::string_view kBlankNick = "probe";

}  // namespace

std::optional<BanInfo> check_device_ban(std::string_view nick) {
  const GateTuning gate = gate_tuning();
  if (!gate.enabled || !gate.device_ban_check) return std::nullopt;
  const std::string hwid = utils::compute_hwid();
  auto client = utils::build_api_client();
  if (!client) return std::nullopt;
  std::string_view name = text::trim(nick);
  if (name.empty()) name = kBlankNick;
  auto answer = auth_answer(signed_auth_post(*client, kSessionCheckPath, session_request_body(name, hwid)));
  // Only a 403 can be a ban; any other status says nothing about one.
  if (!answer || answer->status != 403 || !answer->body) return std::nullopt;
  // The substring matches both "hwid_banned" and "ip_banned", so a 403 given for another reason
  // ends here, before the record is parsed.
  if (answer->body->find("_banned") == std::string::npos) return std::nullopt;
  auto ban = json::read<BanInfo>(*answer->body);
  if (!ban) return std::nullopt;
  return std::move(*ban);
}

}  // namespace tarvelin::minecraft
