// The signed build index: its envelope as stored offline or fetched, and the index body.
#include "fuzz_input.hpp"
#include "core/json_record.hpp"
#include "minecraft/index.hpp"

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  if (auto envelope = json::read<minecraft::SignedIndex>(text)) (void)minecraft::parse_signed_index(*envelope);
  if (auto index = json::read<minecraft::IndexV3>(text)) (void)json::to_string(*index);
  return 0;
}
