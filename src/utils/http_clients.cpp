#include "utils/http_clients.hpp"

#include "core/build_settings.hpp"
#include "core/build_version.hpp"
#include "core/strings.hpp"

namespace tarvelin::utils {

using std::chrono::seconds;

http::ClientSettings api_client_settings() {
  http::ClientSettings s;
  s.user_agent = cat("Tarvelin Launcher/", kLauncherVersion);
  s.default_headers = {{"x-launcher-auth", build_settings().launcher_access_token}};
  s.connect_timeout = seconds(5);
  s.total_timeout = seconds(600);
  // Every request carries the access token, and most a request signature or the editor's
  // headers: none of them may follow a redirect to another host.
  s.redirects = http::Redirects::same_origin;
  return s;
}

http::ClientSettings download_client_settings() {
  http::ClientSettings s;
  s.user_agent = "Tarvelin Launcher";
  s.connect_timeout = seconds(30);
  s.total_timeout = seconds(7200);
  s.idle_connection_age = seconds(120);
  s.max_idle_connections = 32;
  s.tcp_keepalive_idle = seconds(30);
  // Downloads are one transfer per call, and calls at the same time never share a connection
  // (a sync's parallel downloads are parallel calls), so HTTP/2 would multiplex nothing here;
  // its framing and flow-control windows cost a sync of many small files about an eighth of
  // its processor time.
  s.offer_http2 = false;
  return s;
}

http::ClientSettings document_client_settings(seconds total) {
  http::ClientSettings s;
  s.user_agent = "Tarvelin Launcher";
  s.connect_timeout = seconds(5);
  s.total_timeout = total;
  return s;
}

Result<http::Client> build_api_client() {
  auto client = http::Client::create(api_client_settings());
  if (!client) return fail(cat("Не удалось создать HTTP клиент: ", client.error()));
  return client;
}

Result<http::Client> build_download_client() {
  auto client = http::Client::create(download_client_settings());
  if (!client) return fail(cat("Не удалось создать download клиент: ", client.error()));
  return client;
}

}  // namespace tarvelin::utils
