// The tuning sections and text overrides of the live document, read from one JSON value.
#include "fuzz_input.hpp"
#include "core/json.hpp"
#include "launcher/tuning.hpp"

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = json::parse_nlohmann(fuzz::as_text(data, size));
  if (!document) return 0;
  (void)parse_tuning(*document);
  (void)read_ui_overrides(*document);
  return 0;
}
