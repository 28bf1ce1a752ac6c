// The news editor services' answers: the first line is the answer's Content-Type, the rest its
// body; the status is taken from the body's first byte, so both success and refusal are read.
#include "fuzz_input.hpp"
#include "core/http_text.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "launcher/news_editor.hpp"

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  const auto line_end = text.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string content_type(text.substr(0, line_end));
  const std::string raw(text.substr(line_end + 1));
  const std::string body = http::decode_text(raw, content_type);
  static constexpr long kStatuses[] = {200, 201, 400, 403, 409, 413, 500};
  const long status = kStatuses[raw.empty() ? 0 : static_cast<unsigned char>(raw[0]) % std::size(kStatuses)];

  (void)editor_answer_allows(body);
  // Both reports go to the page as JSON: whatever the body held, their writing reads back.
  const auto upload = image_upload_report(status, body);
  const auto publish = news_publish_report(status, body);
  if (!json::parse(json::to_string(upload)) || !json::parse(json::to_string(publish))) std::abort();
  return 0;
}
