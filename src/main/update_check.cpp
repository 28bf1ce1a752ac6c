#include "main/update_check.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/blocking.hpp"
#include "core/clock.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "main/version.hpp"
#include "utils/fetchmanifest.hpp"

namespace tarvelin {

namespace {

std::string host_label(const std::string& address) {
  // The third "/"-piece: the host of "scheme://host/path".
  std::size_t piece = 0, start = 0;
  for (std::size_t i = 0; i <= address.size(); ++i) {
    if (i == address.size() || address[i] == '/') {
      if (piece == 2) return address.substr(start, i - start);
      ++piece;
      start = i + 1;
    }
  }
  return address;
}

std::string failure_reason(const http::Error& error) {
  if (error.timed_out) return "превышено время ожидания";
  if (error.connect_failed) return "соединение не установлено";
  return error.text;
}

// The release lookup's exchange with GitHub's API address, which is also the probe's first
// address: the probe reads its answer instead of asking again. Both requests would be the same
// GET with the same client settings but the total time-out, so the probe counts the exchange
// as answered only when the status came within its own time-out, and as timed out otherwise,
// as its own request would have been; the lookup goes on waiting within its own limit.
class SharedExchange {
 public:
  utils::FirstSourceWatch watch() {
    return {[this] {
              std::lock_guard lock(mutex_);
              sent_at_ = Steady::now();
              changed_.notify_all();
            },
            [this](long status, const http::Error* error) {
              std::lock_guard lock(mutex_);
              answered_at_ = Steady::now();
              status_ = status;
              if (error) error_ = *error;
              changed_.notify_all();
            }};
  }
  // Tells that the lookup has ended (so it sends nothing more).
  void lookup_ended() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  // The exchange as a request with `total` as its time-out would have seen it; nothing when
  // the lookup sent no request.
  std::optional<http::Outcome> seen_within(std::chrono::milliseconds total) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return sent_at_ || ended_; });
    if (!sent_at_) return std::nullopt;
    const auto limit = *sent_at_ + total;
    changed_.wait_until(lock, limit, [&] { return answered_at_.has_value(); });
    if (answered_at_ && *answered_at_ < limit) {
      if (status_ != 0) {
        http::Response response;
        response.status = status_;
        return http::Outcome(std::move(response));
      }
      return http::Outcome(std::unexpected(error_));
    }
    http::Error timed_out;
    timed_out.timed_out = true;
    timed_out.text = "operation timed out";
    return http::Outcome(std::unexpected(std::move(timed_out)));
  }

 private:
  using Steady = std::chrono::steady_clock;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Steady::time_point> sent_at_;
  std::optional<Steady::time_point> answered_at_;
  long status_ = 0;
  http::Error error_;
  bool ended_ = false;
};

constexpr std::size_t kProbeBodyLimit = 64 * 1024;

std::pair<bool, std::string> probe_hosts(const std::vector<std::string>& addresses, int passes,
                                         const ProbeTimeouts& timeouts, SharedExchange* first) {
  http::ClientSettings settings;
  settings.user_agent = std::string(utils::kReleaseUserAgent);
  settings.connect_timeout = timeouts.connect;
  settings.total_timeout = timeouts.total;
  auto client = http::Client::create(std::move(settings));
  if (!client) return {false, cat("HTTP клиент недоступен: ", client.error())};

  std::string failure = "нет ответа";
  const int total = passes < 1 ? 1 : passes;
  for (int pass = 1; pass <= total; ++pass) {
    for (const std::string& address : addresses) {
      const std::string label = host_label(address);
      std::optional<http::Outcome> shared;
      if (first && pass == 1 && &address == &addresses.front()) shared = first->seen_within(timeouts.total);
      http::Request request;
      request.url = address;
      // Only the status counts: a body longer than this is not read (an answer all the same),
      // so a host cannot fill memory or hold the probe with a long one.
      request.max_body = kProbeBodyLimit;
      http::Outcome outcome = shared ? std::move(*shared) : client->send(request);
      const long status = outcome ? outcome->status : outcome.error().status;
      if (status != 0) {
        log::info(utils::kFetchManifestTarget, cat("[Update] ", label, " отвечает (", status, ")"));
        return {true, {}};
      }
      const std::string reason = failure_reason(outcome.error());
      log::warn(utils::kFetchManifestTarget,
                cat("[Update] ", label, " не ответил (попытка ", pass, "): ", reason));
      failure = cat(label, ": ", reason);
    }
    if (pass < total) clock().sleep_for(timeouts.pause);
  }
  return {false, failure};
}

}  // namespace

std::pair<bool, std::string> probe_release_hosts(const std::vector<std::string>& addresses, int passes,
                                                 const ProbeTimeouts& timeouts) {
  return probe_hosts(addresses, passes, timeouts, nullptr);
}

std::vector<std::string> github_probe_addresses() {
  auto sources = utils::release_sources();
  sources.resize(2);
  return sources;
}

UpdateAccess check_update_access(const ProbeTimeouts& timeouts) {
  UpdateAccess access;
  access.current = std::string(kLauncherVersion);
  const std::vector<std::string> addresses = github_probe_addresses();
  // The probe's first address is the lookup's first source; with the same connect time-out one
  // exchange serves both. The lookup runs on the caller, which is a pool thread: the probe runs
  // beside it and may wait for the lookup's exchange, never the other way round.
  const bool share = timeouts.connect == utils::kReleaseConnectTimeout && !addresses.empty() &&
                     addresses.front() == utils::release_sources().front();
  SharedExchange first;
  std::pair<bool, std::string> probed;
  runtime::Background probe([&] { probed = probe_hosts(addresses, 4, timeouts, share ? &first : nullptr); });
  std::optional<utils::GithubRelease> found;
  if (share) {
    // Told on every way out, so a probe waiting for a request that never left goes on.
    struct Ended {
      SharedExchange& exchange;
      ~Ended() { exchange.lookup_ended(); }
    } ended{first};
    const utils::FirstSourceWatch watch = first.watch();
    found = utils::fetch_release_info(&watch);
  } else {
    found = utils::fetch_release_info();
  }
  probe.finish();
  auto& [reachable, detail] = probed;
  if (found) {
    std::string version = utils::release_version_text(found->tag_name);
    if (!version.empty()) {
      access.known = true;
      access.newer = is_newer_version(version, access.current);
      access.latest = std::move(version);
    }
  }
  access.github = reachable;
  access.detail = std::move(detail);
  if (!access.github) log::warn("Tarvelin", cat("[Update] GitHub недоступен: ", access.detail));
  return access;
}

std::optional<std::string> check_launcher_update() {
  auto release = utils::fetch_release_info();
  if (!release) return std::nullopt;
  std::string version = utils::release_version_text(release->tag_name);
  if (version.empty() || !is_newer_version(version, kLauncherVersion)) return std::nullopt;
  return version;
}

}  // namespace tarvelin
