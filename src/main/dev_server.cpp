/*
 * Decides whether the page comes from the development server and rewrites page addresses to point
 * there; an empty string means no development address applies.
 */
#include "main/dev_server.hpp"

#include "core/strings.hpp"

namespace tarvelin::page {

std::string dev_server_origin(std::uint32_t port) { return cat("http://localhost:", port); }

std::string dev_socket_origin(std::uint32_t port) { return cat("ws://localhost:", port); }

Result<std::string> development_server(const char* switch_value, std::uint32_t port) {
  if constexpr (!kDevelopmentBuild) return std::string();
  if (!switch_value || std::string_view(switch_value) != "1") return std::string();
  // Checked only once the switch is on, so a bad port does not matter otherwise.
  if (port == 0 || port > 65535) return fail(cat("the development server's port ", port, " is not a port"));
  return dev_server_origin(port);
}

std::string dev_server_address(std::string_view server_origin, std::string_view page_origin, std::string_view uri) {
  if (!uri.starts_with(page_origin)) return "";
  std::string_view rest = uri.substr(page_origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return "";
  rest = rest.substr(0, rest.find('#'));
  // A bare "?t=1" becomes "/?t=1".
  return cat(server_origin, rest.empty() || rest.front() != '/' ? "/" : "", rest);
}

}  // namespace tarvelin::page
