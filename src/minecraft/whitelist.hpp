#pragma once
// The maker's signed anticheat whitelist: player names the anticheat leaves alone and
// resource packs allowed by their SHA-256.
//
// The document is an envelope whose Base64 payload is signed (over the decoded bytes) with a
// key of `WHITELIST_KEYS`. `refresh_whitelist` downloads it with a client of its own, keeps the
// last copy that verified in `whitelist_signed.json` (local application data, folder
// "Tarvelin"; written through a temporary sibling and a rename, so the one offline copy is
// never torn), falls back to that copy while it is young enough and still verifies, and
// publishes the content in `WHITELIST` and a summary in `WHITELIST_STATUS`. A whitelist that
// cannot be had never blocks anything: an empty one is published and the anticheat then
// knows only the live settings' exemptions. Readers of the two slots may see a new content
// with the previous summary for a moment.
//
// Log target `Tarvelin::minecraft::whitelist`. Thread-safe.
#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"
#include "core/rwslot.hpp"
#include "utils/mirrors.hpp"

namespace tarvelin::minecraft {

struct SignedEnvelope {
  std::string payload;  // standard Base64 of the payload's JSON text
  std::string sig;      // Base64 of the Ed25519 signature over the decoded payload
  std::string alg;      // empty or "ed25519"
  std::string kid;      // empty: every key of the keyring is tried
};

struct AllowedPack {
  std::string sha256;
  std::string name;  // for log lines only
  bool operator==(const AllowedPack&) const = default;
};

struct WhitelistPayload {
  std::uint32_t version = 0;
  std::uint64_t generated = 0;
  std::uint64_t expires = 0;  // 0: never
  std::vector<std::string> bypass_nicknames;
  std::vector<AllowedPack> allowed_resourcepacks;
  bool operator==(const WhitelistPayload&) const = default;
};

// The cache file: the response text of the last download that verified and when it came.
struct CachedWhitelist {
  std::string body;
  std::uint64_t fetched_at = 0;
  bool operator==(const CachedWhitelist&) const = default;
};

struct WhitelistStatus {
  std::string state;  // "ok", "cached", "rejected" ("unknown" before the first refresh)
  std::string reason;
  std::uint64_t generated = 0;
  std::uint64_t expires = 0;
  std::uint64_t nicknames = 0;
  std::uint64_t packs = 0;
  bool operator==(const WhitelistStatus&) const = default;
};

inline constexpr std::string_view kWhitelistCacheName = "whitelist_signed.json";
// The download's body cap: that of every other document the launcher reads.
inline constexpr std::size_t kWhitelistBodyLimit = utils::FetchLimits{}.max_bytes;

extern RwSlot<WhitelistPayload> WHITELIST;
extern RwSlot<WhitelistStatus> WHITELIST_STATUS;

// "https://" + the download host + "/cloud/anticheat_whitelist.json".
std::string whitelist_url();

// The cache file's path, its folder created when missing; none when neither can be had.
std::optional<std::filesystem::path> whitelist_cache_path();

// Checks an envelope text at the Unix time `now` and answers its payload, or the first
// failure as the status reason shows it.
Result<WhitelistPayload> verify_whitelist_envelope(std::string_view body, std::uint64_t now);

// One refresh: download, verify, cache, publish, one log line. Never fails. The coroutine runs
// the blocking work on the pool; `refresh_whitelist_blocking` is the same on the caller.
asio::awaitable<void> refresh_whitelist();
void refresh_whitelist_blocking();

// Starts one refresh in the background and returns at once.
void whitelist_refresh_task();

// How many refreshes this process has finished.
std::size_t whitelist_refreshes_done();

// Replaces `WHITELIST`, then `WHITELIST_STATUS` with the summary of the same payload.
void publish_whitelist(WhitelistPayload payload, std::string state, std::string reason);

// The summary published last, or the "unknown" one.
WhitelistStatus current_whitelist_status();

// Whether the live settings or the published whitelist exempt this player name (trimmed,
// compared in lower case).
bool is_bypass_nickname(std::string_view name);

// Whether the live settings or the published whitelist allow a pack of this digest (trimmed,
// compared in lower case; anything but 64 characters is never allowed).
bool is_allowed_pack_digest(std::string_view digest);

// The name a pack allowed by `digest` (64 lower-case digits) is logged under: the first entry
// of the live settings with it, else of the published whitelist; "(без имени)" for an entry
// without a name, "?" when neither holds the digest any more.
std::string allowed_pack_display_name(std::string_view digest);

// Registers the `whitelist_status` command: the current summary, keys in declared order.
void register_whitelist_commands();

}  // namespace tarvelin::minecraft

template <>
struct tarvelin::json::Record<tarvelin::minecraft::SignedEnvelope> {
  using T = tarvelin::minecraft::SignedEnvelope;
  static constexpr std::string_view name = "SignedEnvelope";
  static constexpr auto fields = std::tuple{json::field("payload", &T::payload), json::field("sig", &T::sig),
                                            json::field("alg", &T::alg, json::or_default),
                                            json::field("kid", &T::kid, json::or_default)};
};

template <>
struct tarvelin::json::Record<tarvelin::minecraft::AllowedPack> {
  using T = tarvelin::minecraft::AllowedPack;
  static constexpr std::string_view name = "AllowedPack";
  static constexpr auto fields =
      std::tuple{json::field("sha256", &T::sha256), json::field("name", &T::name, json::or_default)};
};

template <>
struct tarvelin::json::Record<tarvelin::minecraft::WhitelistPayload> {
  using T = tarvelin::minecraft::WhitelistPayload;
  static constexpr std::string_view name = "WhitelistPayload";
  static constexpr auto fields = std::tuple{json::field("version", &T::version, json::or_default),
                                            json::field("generated", &T::generated, json::or_default),
                                            json::field("expires", &T::expires, json::or_default),
                                            json::field("bypass_nicknames", &T::bypass_nicknames, json::or_default),
                                            json::field("allowed_resourcepacks", &T::allowed_resourcepacks, json::or_default)};
};

template <>
struct tarvelin::json::Record<tarvelin::minecraft::CachedWhitelist> {
  using T = tarvelin::minecraft::CachedWhitelist;
  static constexpr std::string_view name = "CachedWhitelist";
  static constexpr auto fields = std::tuple{json::field("body", &T::body), json::field("fetched_at", &T::fetched_at)};
};

template <>
struct tarvelin::json::Record<tarvelin::minecraft::WhitelistStatus> {
  using T = tarvelin::minecraft::WhitelistStatus;
  static constexpr std::string_view name = "WhitelistStatus";
  static constexpr auto fields = std::tuple{json::field("state", &T::state),         json::field("reason", &T::reason),
                                            json::field("generated", &T::generated), json::field("expires", &T::expires),
                                            json::field("nicknames", &T::nicknames), json::field("packs", &T::packs)};
};
