#pragma once
// Absolute URLs read the way the web reads them: libcurl's URL parser for the structure, with
// the host and the path-and-query put into the form a WHATWG URL parser serialises them in
// (scheme and host lower case, an international domain name as its ASCII "xn--" form, dot
// segments resolved, an empty path as "/", bytes outside printable ASCII percent-encoded,
// the fragment dropped). Pure functions, safe on any thread.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tarvelin::url {

struct Parts {
  std::string scheme;          // lower case ("https")
  std::string host;            // lower case ASCII; IPv6 addresses keep their brackets
  std::string path_and_query;  // "/p" or "/p?q"; a bare "?" stays ("/p?")
  // The whole URL in that form: scheme, "://", user information as given, host, the port
  // unless it is the scheme's default, path and query; never the fragment.
  std::string href;
};

// Fails with a short reason when the text is not an absolute URL with a host.
Result<Parts> parse(std::string_view text);

// A text made safe for one query value: ASCII letters, digits and "-", ".", "_", "~" stay;
// every other byte becomes "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

}  // namespace tarvelin::url
