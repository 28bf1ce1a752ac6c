/*
 * Performs one blocking HTTPS request through a fresh curl easy handle and gathers the outcome in
 * a single Fetched. The two callbacks get that object as their user pointer and append to it while
 * curl_easy_perform runs; the result code, duration, status and error text are filled in once it
 * returns. The option lists are built before the call and released after it.
 */
#include "support/raw_fetch.hpp"

namespace tarvelin::test {
namespace {

using Clock = std::chrono::steady_clock;

// Curl hands over the body in pieces of its own choosing, and each piece adds one arrival time.
// Returning a count other than the one received would make curl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* f = static_cast<Fetched*>(user);
  f->body.append(data, size * n);
  f->arrivals.push_back(Clock::now());
  return size * n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<Fetched*>(user)->headers.append(data, size * n);
  return size * n;
}

}  // namespace

Fetched fetch(const ServiceDouble& svc, const std::string& url, const FetchOptions& opt) {
  Fetched out;
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.code = CURLE_FAILED_INIT;
    return out;
  }
  // Curl keeps pointers to these lists without copying them, so they are freed only after the
  // transfer.
  curl_slist* resolve = nullptr;
  for (const auto& entry : svc.resolve_entries()) resolve = curl_slist_append(resolve, entry.c_str());
  curl_slist* connect_to = nullptr;
  for (const auto& entry : svc.connect_to_entries()) connect_to = curl_slist_append(connect_to, entry.c_str());
  curl_slist* headers = nullptr;
  for (const auto& h : opt.headers) headers = curl_slist_append(headers, h.c_str());
  char error[CURL_ERROR_SIZE] = {};
  const std::string ca = opt.ca_file.empty() ? svc.ca_file().string() : opt.ca_file;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out);
  // The buffer starts zeroed, so `error` stays empty when curl has nothing to report.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  if (opt.follow_redirects) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  }
  // NOBODY makes curl stop after the headers; naming HEAD through CUSTOMREQUEST alone would leave
  // it waiting for a body.
  if (opt.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (opt.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, opt.method.c_str());
    // Curl reads the body from `opt` during the transfer. The explicit size lets it contain zero
    // bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, opt.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(opt.body.size()));
  }
  const auto start = Clock::now();
  out.code = curl_easy_perform(curl);
  out.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  out.error = error;
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  curl_slist_free_all(connect_to);
  curl_easy_cleanup(curl);
  return out;
}

}  // namespace tarvelin::test
