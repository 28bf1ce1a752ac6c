#include "main/update_check.hpp"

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

}  // namespace

std::pair<bool, std::string> probe_release_hosts(const std::vector<std::string>& addresses, int passes,
                                                 const ProbeTimeouts& timeouts) {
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
      http::Request request;
      request.url = address;
      auto outcome = client->send(request);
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

std::vector<std::string> github_probe_addresses() {
  auto sources = utils::release_sources();
  sources.resize(2);
  return sources;
}

UpdateAccess check_update_access(const ProbeTimeouts& timeouts) {
  UpdateAccess access;
  access.current = std::string(kLauncherVersion);
  // The release information arrives while the hosts are probed; the caller is a pool thread,
  // so the fetch runs beside it without waiting on the pool.
  std::optional<utils::GithubRelease> found;
  runtime::Background release([&] { found = utils::fetch_release_info(); });
  auto [reachable, detail] = probe_release_hosts(github_probe_addresses(), 4, timeouts);
  release.finish();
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
