// The top players' document, read as free-form JSON and handed to the page.
#include "fuzz_input.hpp"
#include "core/json.hpp"

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse_nlohmann(fuzz::as_text(data, size));
  if (!value) return 0;
  // The page gets this writing; what was read must write without a fault and read back equal.
  auto again = json::parse_nlohmann(json::write_nlohmann(*value));
  if (!again || *again != *value) std::abort();
  return 0;
}
