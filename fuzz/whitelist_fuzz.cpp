// The anticheat whitelist: its signed envelope as downloaded and as cached, and the payload
// (read here directly, since no fuzzed envelope carries a valid signature).
#include "fuzz_input.hpp"
#include "record_check.hpp"
#include "minecraft/whitelist.hpp"

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  (void)minecraft::verify_whitelist_envelope(text, 1'767'225'600);
  (void)fuzz::read_record<minecraft::SignedEnvelope>(text);
  if (auto cached = fuzz::read_record<minecraft::CachedWhitelist>(text)) {
    (void)minecraft::verify_whitelist_envelope(cached->body, 1'767'225'600);
  }
  (void)fuzz::read_record<minecraft::WhitelistPayload>(text);
  return 0;
}
