// A server-status source's answer: any JSON text, read leniently into the status record.
#include "fuzz_input.hpp"
#include "record_check.hpp"
#include "minecraft/server_ping.hpp"

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = json::parse(fuzz::as_text(data, size));
  if (!document) return 0;
  const auto info = minecraft::status_from_document(*document, "https://status.example.invalid/s.json");
  // The record goes to the page and into the cache as this text; it must read back as written.
  (void)fuzz::read_record<minecraft::ServerStatusInfo>(json::to_string(info));
  return 0;
}
