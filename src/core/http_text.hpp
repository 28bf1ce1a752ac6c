#pragma once
// Turning a response body into text: the character set of a leading byte-order mark, else
// the one named by Content-Type, else UTF-8; the mark is removed and malformed sequences
// become U+FFFD. The answer is UTF-8.
#include <string>
#include <string_view>

namespace tarvelin::http {

std::string decode_text(std::string_view body, std::string_view content_type);

}  // namespace tarvelin::http
