// The news in both published forms: the older item list and the card document.
#include "fuzz_input.hpp"
#include "record_check.hpp"
#include "launcher/news.hpp"

#include <vector>

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  (void)fuzz::read_record<std::vector<NewsItem>>(text);
  if (auto news = read_news_v6(text)) {
    // What the editor publishes back is this writing of what was read: it must read the same.
    auto again = read_news_v6(news_v6_text(*news));
    if (!again || !(*again == *news)) std::abort();
  }
  (void)fuzz::read_record<NewsV6>(text);
  return 0;
}
