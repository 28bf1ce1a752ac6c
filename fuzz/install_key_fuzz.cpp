// The stored install key: its record and the Base64 seed inside.
#include "fuzz_input.hpp"
#include "core/base64.hpp"
#include "core/json_record.hpp"
#include "core/text.hpp"
#include "utils/install_key.hpp"

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  if (!text::is_valid_utf8(text)) return 0;
  auto record = json::read<utils::StoredKey>(text);
  if (record) (void)base64::decode(text::trim(record->seed));
  return 0;
}
