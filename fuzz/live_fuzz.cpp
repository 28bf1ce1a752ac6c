// The live document: its signed envelope (as fetched and as cached) and its body.
#include "fuzz_input.hpp"
#include "core/json_record.hpp"
#include "launcher/live.hpp"
#include "launcher/live_cache.hpp"

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  if (auto envelope = json::read<SignedLive>(text)) (void)parse_signed_live(*envelope);
  if (auto live = json::read<Live>(text)) (void)mirror_urls(*live, "index");
  (void)parse_live_max_revision(text);
  return 0;
}
