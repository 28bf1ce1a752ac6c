/*
 * Turns a file extension into a chooser pattern that ignores ASCII case, one character at a time.
 */
#include "shell/file_patterns.hpp"

namespace tarvelin::shell {

std::string any_case_extension_pattern(std::string_view extension) {
  std::string out = "*.";
  for (char c : extension) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (lower || upper) {
      const char small = lower ? c : static_cast<char>(c - 'A' + 'a');
      const char big = static_cast<char>(small - 'a' + 'A');
      out += '[';
      out += small;
      out += big;
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A class holding one character matches just that character: "a*" gives "*.[aA][*]", where a
      // bare star would match anything.
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tarvelin::shell
