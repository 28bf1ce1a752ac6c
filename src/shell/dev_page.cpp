#include "shell/dev_page.hpp"

#ifndef NDEBUG
#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "main/dev_server.hpp"

namespace tarvelin::shell {
namespace {

constexpr std::string_view kTarget = "Tarvelin::shell";

SoupSession* dev_session() {
  static SoupSession* session = [] {
    SoupSession* s = soup_session_new();
    // The server is on this machine: never through a proxy of the environment.
    soup_session_set_proxy_resolver(s, nullptr);
    // The first request of a fresh server waits for its dependency scan; a server that stopped
    // answering fails the request instead of holding it for ever.
    soup_session_set_timeout(s, 120);
    return s;
  }();
  return session;
}

struct DevFetch {
  WebKitURISchemeRequest* request = nullptr;  // held until answered
  SoupMessage* message = nullptr;
  std::string address;
  std::string policy;

  ~DevFetch() {
    if (message) g_object_unref(message);
    if (request) g_object_unref(request);
  }
};

void finish_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(g_quark_from_static_string("tarvelin-page"), 1, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void fetched(GObject* source, GAsyncResult* result, gpointer raw) {
  std::unique_ptr<DevFetch> fetch(static_cast<DevFetch*>(raw));
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  if (!body) {
    const std::string why = cat("the development server did not answer ", fetch->address, ": ",
                                error ? error->message : "unknown error");
    if (error) g_error_free(error);
    log::error(kTarget, why);
    return finish_error(fetch->request, why);
  }
  const guint status = soup_message_get_status(fetch->message);
  SoupMessageHeaders* got = soup_message_get_response_headers(fetch->message);
  const char* given_type = soup_message_headers_get_one(got, "Content-Type");
  const std::string type = given_type ? given_type : "application/octet-stream";
  log::debug(kTarget, cat("page request ", fetch->address, " answered by the development server: ", status));

  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  const char* reason = soup_message_get_reason_phrase(fetch->message);
  webkit_uri_scheme_response_set_status(response, status, reason && *reason ? reason : nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // The development policy as it stands: no nonces, so the server's inline and injected
  // scripts and styles run under its 'unsafe-inline'.
  if (std::string_view(type).starts_with("text/html")) {
    soup_message_headers_append(headers, "Content-Security-Policy", fetch->policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(fetch->request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

void serve_from_dev_server(WebKitURISchemeRequest* request, const AppContext& context) {
  const std::string address =
      page::dev_server_address(context.dev_server, kPageOrigin, webkit_uri_scheme_request_get_uri(request));
  if (address.empty()) return finish_error(request, "not a page address");
  // The page only reads from the server (documents, modules, styles, pictures).
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) != "GET") {
    return finish_error(request, cat("the development page sends only GET requests, not ", method));
  }
  SoupMessage* message = soup_message_new("GET", address.c_str());
  if (!message) return finish_error(request, cat("not an address: ", address));
  // An answer is the server's own: a redirect elsewhere is not followed into the page origin.
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  // The server tells a style sheet link from a module import of the same file by it.
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* accept = asked ? soup_message_headers_get_one(asked, "Accept") : nullptr;
  if (accept) soup_message_headers_replace(soup_message_get_request_headers(message), "Accept", accept);

  auto* fetch = new DevFetch{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), message, address,
                             context.development_policy};
  soup_session_send_and_read_async(dev_session(), message, G_PRIORITY_DEFAULT, nullptr, &fetched, fetch);
}

}  // namespace tarvelin::shell
#endif
