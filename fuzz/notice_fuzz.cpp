// The security notice document.
#include "fuzz_input.hpp"
#include "record_check.hpp"
#include "launcher/notice.hpp"

using namespace tarvelin;

// Passes the input to read_record, which aborts when an accepted notice does not survive
// rewriting.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)fuzz::read_record<SecurityNotice>(fuzz::as_text(data, size));
  return 0;
}
