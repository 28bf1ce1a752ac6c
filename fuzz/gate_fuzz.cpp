// The auth service's answers: the permission reply (first request and every renewal of the
// heartbeat), the kick it may carry, and the device-ban record.
#include "fuzz_input.hpp"
#include "record_check.hpp"
#include "minecraft/device_ban.hpp"
#include "minecraft/gate.hpp"

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  const auto reply = minecraft::read_session_reply(text);
  // The heartbeat hands a kick to the page as this text.
  if (reply.kick) (void)fuzz::read_record<minecraft::KickNotice>(json::to_string(*reply.kick));
  (void)fuzz::read_record<minecraft::SessionReply>(text);
  (void)fuzz::read_record<minecraft::BanInfo>(text);
  return 0;
}
