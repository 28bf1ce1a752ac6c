// Request paths of the page origin: percent decoding and the lookup in the embedded page.
#include <cstdlib>

#include "fuzz_input.hpp"
#include "core/text.hpp"
#include "main/assets.hpp"

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto path = fuzz::as_text(data, size);
  if (!text::is_valid_utf8(assets::percent_decode_lossy(path))) std::abort();
  (void)assets::serve_asset(assets::embedded_assets(), path, "default-src 'self'");
  return 0;
}
