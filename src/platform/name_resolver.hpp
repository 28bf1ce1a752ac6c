#pragma once
// Resolving a host name and port with the system's resolver.
//
// `resolve_stream_addresses` asks for stream sockets of any address family, so each address
// comes back once (not once per socket type), in the order the resolver gives them, repeats
// that the resolver itself gives included. A numeric address resolves to itself. Blocking
// (a lookup may take as long as the system's resolver takes); any thread.
//
// Tests install a resolver of their own with `ScopedResolver`, so that no query leaves the
// machine; while one is installed every call goes to it.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/ip_address.hpp"

namespace tarvelin::platform {

using Resolver = std::function<Result<std::vector<IpAddress>>(std::string_view host, std::uint16_t port)>;

// The addresses of `host`, or the resolver's own error text (gai_strerror's wording).
Result<std::vector<IpAddress>> resolve_stream_addresses(std::string_view host, std::uint16_t port);

// Tests only: routes every resolution to `replacement` until destroyed.
class ScopedResolver {
 public:
  explicit ScopedResolver(Resolver replacement);
  ~ScopedResolver();
  ScopedResolver(const ScopedResolver&) = delete;
  ScopedResolver& operator=(const ScopedResolver&) = delete;

 private:
  Resolver previous_;
};

}  // namespace tarvelin::platform
