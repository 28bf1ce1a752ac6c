// The hash cache file.
#include "fuzz_input.hpp"
#include "core/json_record.hpp"
#include "minecraft/hash_cache.hpp"

using namespace tarvelin;

// Parses the input as a hash cache record and writes back whatever parsed; refused input ends the
// run normally.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto cache = json::read<minecraft::HashCache>(fuzz::as_text(data, size))) (void)json::to_string(*cache);
  return 0;
}
