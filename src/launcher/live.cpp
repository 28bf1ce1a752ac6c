/*
 * Admits a signed document by checking signature, typed reading and content in turn, and looks up
 * its mirror lists.
 */
#include "launcher/live.hpp"

#include "core/json.hpp"
#include "utils/signing.hpp"

namespace tarvelin {

namespace {

// A signed "{}" reads without error because every field has a default; this test refuses it, and
// likewise a document holding only links or endpoints.
bool carries_something(const Live& live) {
  return !live.settings.empty() || !live.mirrors.empty() || !live.ui.empty();
}

}  // namespace

std::optional<VerifiedLive> parse_signed_live(const SignedLive& signed_live) {
  // Comes first so that text with a bad signature never reaches the JSON readers.
  if (!verify_detached_signature(CONTENT_KEYS(), signed_live.body, signed_live.signature)) return std::nullopt;
  auto live = json::read<Live>(signed_live.body);
  if (!live) return std::nullopt;
  if (!carries_something(*live)) return std::nullopt;
  auto whole = json::parse_nlohmann(signed_live.body);
  if (!whole) return std::nullopt;
  return VerifiedLive{std::move(*live), std::move(*whole)};
}

std::vector<std::string> mirror_urls(const Live& live, std::string_view name) {
  auto found = live.mirrors.find(std::string(name));
  if (found == live.mirrors.end()) return {};
  return found->second;
}

}  // namespace tarvelin
