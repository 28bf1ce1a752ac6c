#pragma once
// One plain libcurl request to the service double, independent of the launcher's own HTTP
// client: for tests of the double itself and for poking it from other tests. Certificate
// checks stay on; the double's CA is the trust anchor unless `ca_file` names another, and
// every played host reaches the double, with an explicit port (resolve entries) or without
// one (connect-to entries, port 443 to the serving port).
#include <curl/curl.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/service_double.hpp"

namespace tarvelin::test {

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;  // the raw header block(s)
  std::string error;    // curl's error buffer
  std::chrono::milliseconds elapsed{0};
  std::vector<std::chrono::steady_clock::time_point> arrivals;  // each piece of the body
};

struct FetchOptions {
  std::string method = "GET";  // "HEAD" sends no body; others send `body`
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  std::string ca_file;
  bool follow_redirects = false;  // https only
};

Fetched fetch(const ServiceDouble& svc, const std::string& url, const FetchOptions& opt = {});

}  // namespace tarvelin::test
