// The archive state file, read and written back.
#include <cstdlib>

#include "fuzz_input.hpp"
#include "minecraft/hash_cache.hpp"

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = minecraft::read_archive_state(fuzz::as_text(data, size));
  if (!state) return 0;
  // What the launcher writes must read back as the same state.
  auto again = minecraft::read_archive_state(minecraft::archive_state_text(*state));
  if (!again || *again != *state) std::abort();
  return 0;
}
