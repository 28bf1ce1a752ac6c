// The remote settings document.
#include "fuzz_input.hpp"
#include "core/json_record.hpp"
#include "launcher/remote_config.hpp"

using namespace tarvelin;

// Reads the input as remote settings and writes accepted ones back to JSON; refused input is
// skipped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto settings = read_remote_config(fuzz::as_text(data, size))) (void)json::to_string(*settings);
  return 0;
}
