// Signature texts: a detached signature over a document and a release signature over an
// update file, checked against the built-in keyrings.
#include "fuzz_input.hpp"
#include "utils/signing.hpp"

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  (void)verify_detached_signature(CONTENT_KEYS(), "{\"version\":1}", text);
  (void)verify_release_signature(text, "Tarvelin-7.0.1.AppImage", "v7.0.1", "new executable");
  return 0;
}
