// The stream-uptime service's answer and the logins the page asks about.
#include "fuzz_input.hpp"
#include "twitch/status.hpp"

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  (void)twitch::is_live_reply(text);
  auto login = twitch::normalised_login(text);
  if (!login || !twitch::is_channel_login(*login)) return 0;
  // A login let into the service's path holds nothing that could change the path or query.
  if (login->empty() || login->size() > 25) std::abort();
  for (char c : *login) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) std::abort();
  }
  return 0;
}
