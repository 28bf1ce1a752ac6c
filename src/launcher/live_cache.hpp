#pragma once
// Fetching, caching and applying the verified live document.
//
// Three copies are kept apart: `LIVE_MEMO` in memory (the last document accepted by a fetch,
// reused for 60 s and, when the network fails, at any age), the mirrors, and the cache file
// "live_signed.json" in the config folder, which serves when neither of the others does. The
// rollback guard "live_max_revision" holds the highest revision accepted so far and only
// grows: a fetched document below it is refused, and so is a cache file below it. Every copy
// passes `parse_signed_live` again before it is used; no verified result is cached.
//
// `fetch_live` blocks (run it on a runtime worker); `apply_cached_live` never uses the
// network. Nothing here fails with an error: missing documents are "nothing". The memo lock
// is held only to test, copy or replace the memo. One network fetch runs at a time: a
// caller that finds the memo stale and a fetch under way waits for that fetch and answers
// from what it left, so a burst of callers costs one request per mirror.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/live.hpp"

namespace tarvelin {

inline constexpr std::string_view kLiveTarget = "Tarvelin::launcher::live";

// The built-in mirrors of "live.json": the download host, then GitHub's raw-content host.
std::vector<std::string> LIVE_MIRRORS();

// The cache file's text: four lines, members "body" then "signature", two-space indentation,
// no line end after the closing brace.
std::string live_cache_text(const SignedLive& signed_live);

// "live_signed.json" in the config folder (created on demand), or nothing.
std::optional<std::filesystem::path> live_cache_path();

// The rollback guard's file text read as an unsigned 32-bit number: white space at both ends
// removed, one optional "+", digits only; anything else is 0.
std::uint32_t parse_live_max_revision(std::string_view text);
// The highest accepted revision from "live_max_revision"; 0 when missing or unreadable.
std::uint32_t read_live_max_revision();

// The addresses whose part before the first "?", lower-cased, ends in "/live.json".
std::vector<std::string> filter_live_mirrors(const std::vector<std::string>& addresses);

// The memo's document at any age, else the verified cache file when it is not below the guard.
std::optional<SignedLive> load_cached_live();

// The verified cached copy applied to the live settings; its whole-document value, or nothing.
// Leaves the auth-service address alone.
std::optional<nlohmann::json> apply_cached_live();

// The verified live document: from the memo while it is fresh, else from the mirrors
// (configured "live" mirrors of the last verified copy first, then the built-in ones), with
// the memo or the cache as the fallback. Applies it to the live settings and hands its "gate"
// endpoint to the auth-service address.
std::optional<VerifiedLive> fetch_live();

// Tests only: empties the memo, as a fresh process has it.
void reset_live_memo_for_test();
// Tests only: waits until `n` callers of `fetch_live` wait for the fetch under way; false when
// `timeout` passed first.
bool wait_for_live_fetch_waiters_for_test(std::size_t n, std::chrono::milliseconds timeout);

}  // namespace tarvelin
