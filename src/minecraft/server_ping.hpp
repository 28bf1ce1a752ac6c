#pragma once
// Whether the game server is open, from small unsigned status documents that several sources
// publish: the auth service's status call, two static mirrors, and any addresses the caller
// adds. All sources are asked at once; the first in list order that answers decides, so an
// early source that answers slowly within its 5 s wins over a later, quicker one. Never
// fails: when no source answers, the fallback record says "checking" with `guard` off.
//
// A fetch blocks its thread for about 5 s at most; sources that are no longer needed finish
// on their own afterwards (each keeps the fetch's client alive) and their answers are dropped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarvelin::minecraft {

// The status record, written compact in this key order. A default-made record is the
// fallback used when no source answered.
struct ServerStatusInfo {
  std::string state = "checking";  // "online" for an open server
  std::uint32_t players = 0;
  std::uint32_t max = 0;
  std::string mode = "on";         // "on", "off" or "tech"
  std::string note;
  bool guard = false;              // a launch goes on only while this is true
  std::string source;              // the source that answered, without the cache-buster
};

inline constexpr std::string_view kServerStatusPath = "/api/v1/server";

// The sources of one fetch, in the order asked: the caller's "https://" addresses (trimmed,
// first occurrence kept), the auth service's status call put first unless the caller named
// it, then the built-in service and the two mirrors, each unless already listed.
std::vector<std::string> status_sources(const std::vector<std::string>& caller_sources);

// The record a status document gives: members of the wrong type or out of range take their
// defaults, and a document that is not an object gives the defaults alone.
ServerStatusInfo status_from_document(const json::Value& document, std::string source);

// One GET of `request_url` with a 5 s limit; nothing for a transport error, a status outside
// 2xx, or a body that is not JSON (or longer than 1 MiB). `source` goes into the record.
std::optional<ServerStatusInfo> query_status_source(const http::Client& client, const std::string& request_url,
                                                    const std::string& source);

ServerStatusInfo fetch_server_status(const std::vector<std::string>& caller_sources);

}  // namespace tarvelin::minecraft

template <>
struct tarvelin::json::Record<tarvelin::minecraft::ServerStatusInfo> {
  using R = tarvelin::minecraft::ServerStatusInfo;
  static constexpr std::string_view name = "ServerStatusInfo";
  static constexpr auto fields = std::tuple{json::field("state", &R::state, json::or_default),
                                            json::field("players", &R::players, json::or_default),
                                            json::field("max", &R::max, json::or_default),
                                            json::field("mode", &R::mode, json::or_default),
                                            json::field("note", &R::note, json::or_default),
                                            json::field("guard", &R::guard, json::or_default),
                                            json::field("source", &R::source, json::or_default)};
};
