#pragma once
// Where the window's page comes from. A shipped build serves only the embedded asset table. A
// debug build (no NDEBUG) started with TARVELIN_DEV_SERVER=1 takes the page from the page's
// development server on this machine instead ("npm run dev" style, with live reloading), and
// answers it with the development policy; the page keeps the window's own origin, so the
// bridge, the permission checks and the navigation guard are the same as for the embedded
// page. Nothing of this is compiled into an NDEBUG build.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tarvelin::page {

#ifdef NDEBUG
inline constexpr bool kDevelopmentBuild = false;
#else
inline constexpr bool kDevelopmentBuild = true;
#endif

// The environment switch; only the value "1" turns the development mode on.
inline constexpr std::string_view kDevServerVariable = "TARVELIN_DEV_SERVER";

// The development server's HTTP and WebSocket origins for `port` ("http://localhost:14320").
std::string dev_server_origin(std::uint32_t port);
std::string dev_socket_origin(std::uint32_t port);

// The development server's origin when this build has the development mode and `switch_value`
// (the variable's value, null when unset) turns it on; "" for the embedded page. Fails for a
// port outside 1..65535.
Result<std::string> development_server(const char* switch_value, std::uint32_t port);

// The development server's address for a request of the page origin: `page_origin`'s path and
// query put behind `server_origin` ("tarvelin://localhost/src/a.ts?t=1" →
// "http://localhost:14320/src/a.ts?t=1"); the fragment is dropped. "" for any other address.
std::string dev_server_address(std::string_view server_origin, std::string_view page_origin, std::string_view uri);

}  // namespace tarvelin::page
