// Base64 decoding; whatever decodes must encode and decode back to the same bytes.
#include <cstdlib>

#include "fuzz_input.hpp"
#include "core/base64.hpp"

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = base64::decode(fuzz::as_text(data, size));
  if (!decoded) return 0;
  auto again = base64::decode(base64::encode(*decoded));
  if (!again || *again != *decoded) std::abort();
  return 0;
}
