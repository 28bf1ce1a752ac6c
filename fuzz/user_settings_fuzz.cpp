// The user's settings file (config.json).
#include "fuzz_input.hpp"
#include "core/json_record.hpp"
#include "launcher/config.hpp"

using namespace tarvelin;

// Reads the input as a user configuration and writes an accepted one back to JSON, dropping the
// text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto config = read_user_config(fuzz::as_text(data, size))) (void)json::to_string(*config);
  return 0;
}
