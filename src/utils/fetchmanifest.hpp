#pragma once
// Release information: the newest launcher release as its tag and its published files, read
// from three sources in a fixed order (GitHub's latest-release API, "latest.json" on GitHub's
// raw-content host, "/latest.json" on the maker's download host). The record is not signed;
// what is installed from it is checked against the release signature.
//
// Blocking calls meant for runtime tasks; any thread; no process-wide state. Problems are
// reported only in the log, under the target `Tarvelin::utils::fetchmanifest`.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/json_record.hpp"

namespace tarvelin::utils {

inline constexpr std::string_view kFetchManifestTarget = "Tarvelin::utils::fetchmanifest";
inline constexpr std::string_view kReleaseUserAgent = "Tarvelin Launcher";

struct GithubAsset {
  std::string name{};
  std::string browser_download_url{};
  // The asset's length in bytes as the release declares it; a download longer than this is
  // refused.
  std::optional<std::uint64_t> size{};
};

struct GithubRelease {
  std::string tag_name;
  std::vector<GithubAsset> assets;
};

}  // namespace tarvelin::utils

template <>
struct tarvelin::json::Record<tarvelin::utils::GithubAsset> {
  static constexpr std::string_view name = "GithubAsset";
  static constexpr auto fields =
      std::tuple{json::field("name", &utils::GithubAsset::name),
                 json::field("browser_download_url", &utils::GithubAsset::browser_download_url),
                 json::field("size", &utils::GithubAsset::size).omit_when_empty()};
};

template <>
struct tarvelin::json::Record<tarvelin::utils::GithubRelease> {
  static constexpr std::string_view name = "GithubRelease";
  static constexpr auto fields = std::tuple{json::field("tag_name", &utils::GithubRelease::tag_name),
                                            json::field("assets", &utils::GithubRelease::assets)};
};

namespace tarvelin::utils {

// The three source addresses, in the order they are asked, without cache-busters:
// the latest-release address on GitHub's API host, "latest.json" on the raw-content host,
// "/latest.json" on the download host.
std::vector<std::string> release_sources();

// An address containing GitHub's API host name unchanged; any other with "?t=" and
// `unix_seconds` appended.
std::string release_request_url(std::string_view source, std::uint64_t unix_seconds);

// Whole seconds since 1970 by the process clock, 0 before that.
std::uint64_t unix_seconds_now();

// The connect time-out of the lookup's requests.
inline constexpr std::chrono::milliseconds kReleaseConnectTimeout{5000};
// The longest release record read, as for every other document: a longer body is a source
// that failed, so a hostile host cannot fill memory.
inline constexpr std::size_t kReleaseRecordLimit = std::size_t{16} << 20;

// Told how far the exchange with the first source (GitHub's API) got, for a caller that needs
// no more of it than whether it was answered: `on_sent` as the request leaves (or not at all
// when no client could be built), then `on_answer` once, with the final status as soon as it
// arrives, or with 0 and the error when the exchange ended without one.
struct FirstSourceWatch {
  std::function<void()> on_sent;
  std::function<void(long status, const http::Error* error)> on_answer;
};

// The first usable record of the three sources (one with a non-empty `tag_name`), asked one
// after another once each; nothing when none gave one.
std::optional<GithubRelease> fetch_release_info(const FirstSourceWatch* watch = nullptr);

// The version text of a release tag: every leading "v"/"V" removed, then trimmed.
std::string release_version_text(std::string_view tag_name);

}  // namespace tarvelin::utils
