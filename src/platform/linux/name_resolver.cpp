/*
 * Turns a host name and port into a list of IPv4 and IPv6 addresses, through getaddrinfo or
 * through a replacement installed for a while by a scoped object. The replacement sits in one
 * process-wide slot guarded by a mutex. A lookup copies it out first, so the lock is not held
 * while a name is being resolved. Each scope keeps the resolver it displaced, so nested scopes
 * have to end in reverse order of creation.
 */
#include "platform/name_resolver.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace tarvelin::platform {
namespace {

std::mutex installed_mutex;
Resolver installed;  // a test's replacement, empty for the system's resolver

Resolver installed_resolver() {
  std::lock_guard lock(installed_mutex);
  return installed;
}

Result<std::vector<IpAddress>> system_resolve(std::string_view host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type, so each address is answered once rather than once per type.
  hints.ai_socktype = SOCK_STREAM;
  // getaddrinfo needs a terminated string, which a string_view does not promise.
  const std::string name(host);
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return fail(::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  std::vector<IpAddress> addresses;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      Ipv4Address v4{};
      std::memcpy(v4.data(), &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, v4.size());
      addresses.emplace_back(v4);
    } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
      Ipv6Address v6{};
      std::memcpy(v6.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr, v6.size());
      addresses.emplace_back(v6);
    }
  }
  return addresses;
}

}  // namespace

Result<std::vector<IpAddress>> resolve_stream_addresses(std::string_view host, std::uint16_t port) {
  // An empty Resolver tests false, which leaves the lookup to the system.
  if (Resolver replacement = installed_resolver()) return replacement(host, port);
  return system_resolve(host, port);
}

ScopedResolver::ScopedResolver(Resolver replacement) {
  std::lock_guard lock(installed_mutex);
  previous_ = std::exchange(installed, std::move(replacement));
}

ScopedResolver::~ScopedResolver() {
  std::lock_guard lock(installed_mutex);
  installed = std::move(previous_);
}

}  // namespace tarvelin::platform
