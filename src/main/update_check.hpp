#pragma once
// The page's update checks: whether a newer launcher release exists, and whether GitHub (the
// main release source) answers at all. Neither fails: problems end up in the answer and the log.
// Blocking calls meant for runtime tasks; several may run at once.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_record.hpp"

namespace tarvelin {

struct UpdateAccess {
  bool github = false;   // one of GitHub's two hosts gave any HTTP answer to the probe
  bool known = false;    // a release with a non-empty version text is known
  std::string latest;    // its version text, empty when not known
  std::string current;   // the launcher's own version
  bool newer = false;    // known and newer than current
  std::string detail;    // empty when github; otherwise why the probe failed
};

}  // namespace tarvelin

template <>
struct tarvelin::json::Record<tarvelin::UpdateAccess> {
  static constexpr std::string_view name = "UpdateAccess";
  static constexpr auto fields =
      std::tuple{json::field("github", &UpdateAccess::github), json::field("known", &UpdateAccess::known),
                 json::field("latest", &UpdateAccess::latest), json::field("current", &UpdateAccess::current),
                 json::field("newer", &UpdateAccess::newer), json::field("detail", &UpdateAccess::detail)};
};

namespace tarvelin {

struct ProbeTimeouts {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds total{8000};
  std::chrono::milliseconds pause{700};  // after a pass without any answer
};

// Asks each address in turn, pass after pass (at least one), until one gives any HTTP
// answer: (true, "") then; otherwise (false, "<host>: <reason>" of the last address tried).
std::pair<bool, std::string> probe_release_hosts(const std::vector<std::string>& addresses, int passes,
                                                 const ProbeTimeouts& timeouts = {});

// The two GitHub addresses the probe asks: the release sources on the API and raw hosts.
std::vector<std::string> github_probe_addresses();

// The probe (4 passes) and the release lookup side by side; the record for the page.
UpdateAccess check_update_access(const ProbeTimeouts& timeouts = {});

// The newer release's version text, or nothing.
std::optional<std::string> check_launcher_update();

}  // namespace tarvelin
