/*
 * Decides which nicknames and resource pack digests the anticheat lets through, from entries in
 * the launcher's tuning and a signed list fetched from the download host. A refresh downloads the
 * envelope, verifies it, saves it and publishes its payload; when that fails it falls back to the
 * saved copy, and failing that to an empty list. Lookups never wait for the network: they try the
 * tuning first, then whatever is published at that moment. Before the first refresh only the
 * tuning entries can match.
 */
#include "minecraft/whitelist.hpp"

#include <atomic>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/base64.hpp"
#include "core/build_settings.hpp"
#include "core/clock.hpp"
#include "core/command_registry.hpp"
#include "core/http.hpp"
#include "core/http_text.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/tuning.hpp"
#include "platform/known_folders.hpp"
#include "utils/signing.hpp"

namespace tarvelin::minecraft {

// Both slots are empty until the first publish, and their readers handle that case. They are
// filled through publish_whitelist, which keeps the counts in the status in step with the list.
RwSlot<WhitelistPayload> WHITELIST;
RwSlot<WhitelistStatus> WHITELIST_STATUS;

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "Tarvelin::minecraft::whitelist";
constexpr std::uint64_t kSecondsPerDay = 86'400;

// A clock set before 1970 gives 0; casting -5 straight to unsigned would give a time far in the
// future, at which every list with an end date has expired.
std::uint64_t unix_now() {
  auto since = clock().wall_now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

Result<http::Client> build_whitelist_client() {
  http::ClientSettings settings;
  settings.user_agent = "Tarvelin Launcher";
  settings.connect_timeout = std::chrono::seconds(5);
  // Covers the whole exchange, so a refresh can hold its thread for minutes on a slow connection,
  // while an unreachable host is given up after the five seconds above.
  settings.total_timeout = std::chrono::seconds(600);
  auto client = http::Client::create(std::move(settings));
  if (!client) return fail(cat("Не удалось создать HTTP клиент: ", client.error()));
  return client;
}

// The response text, or the reason the download failed.
Result<std::string> download_whitelist(std::uint64_t now) {
  auto client = build_whitelist_client();
  if (!client) return fail(client.error());
  http::Request request;
  // The query changes with each second, so a cache keyed by URL does not answer with an older
  // list.
  request.url = cat(whitelist_url(), "?t=", now);
  // Capped like every other document the launcher reads, so a hostile host cannot fill memory.
  request.max_body = kWhitelistBodyLimit;
  auto outcome = client->send(request);
  if (!outcome) {
    const http::Error& error = outcome.error();
    // A failed exchange may still carry a status. A 503 is reported as the server's answer,
    // whereas a body that breaks off after a 200 goes on to the reading error below.
    if (error.status != 0 && (error.status < 200 || error.status > 299)) {
      return fail(cat("сервер ответил ", http::status_text(error.status)));
    }
    if (error.kind == http::Error::Kind::Body || error.kind == http::Error::Kind::TooLarge)
      return fail(cat("чтение: ", error.text));
    return fail(cat("сервер недоступен: ", error.text));
  }
  if (!outcome->success()) return fail(cat("сервер ответил ", http::status_text(outcome->status)));
  return http::decode_text(outcome->body, outcome->header("Content-Type").value_or(""));
}

// Stores the signed envelope as received, not the parsed payload, so that the signature can be
// checked again on loading. Call it only with a body that has just been verified.
void write_cache(const std::string& body, std::uint64_t now) {
  auto path = whitelist_cache_path();
  if (!path) return;
  // A failed write keeps the previous copy; the next verified download tries again.
  (void)files::write_file_safely(*path, json::to_string(CachedWhitelist{body, now}));
}

// The cached payload, when the cache is young enough and still verifies; nothing otherwise.
std::optional<WhitelistPayload> cached_payload(std::uint64_t now) {
  auto path = whitelist_cache_path();
  if (!path) return std::nullopt;
  auto text = files::read_file(*path);
  if (!text) return std::nullopt;
  auto cached = json::read<CachedWhitelist>(*text);
  if (!cached) return std::nullopt;
  // A clock set back since the download gives age 0: with `fetched_at` 1000 and `now` 900 the
  // plain subtraction would wrap to a huge age and drop the copy.
  const std::uint64_t age = cached->fetched_at > now ? 0 : now - cached->fetched_at;
  const std::uint64_t days = anticheat_tuning().whitelist_cache_days;
  // The limit itself still counts as young enough: with 7 days, an age of 604800 seconds passes
  // and 604801 does not.
  if (age > days * kSecondsPerDay) return std::nullopt;
  // Being young is not enough: the file may have changed on disk, and the list's own end date may
  // have passed since it was saved.
  auto payload = verify_whitelist_envelope(cached->body, now);
  if (!payload) return std::nullopt;
  return std::move(*payload);
}

std::string lowered_trimmed(std::string_view s) { return text::to_lower(text::trim(s)); }

}  // namespace

std::string whitelist_url() { return cat("https://", build_settings().download_host, "/cloud/anticheat_whitelist.json"); }

// Creates the folder on the way, for readers as well as the writer. Without a usable folder it
// gives nothing, and refreshes then simply work without a saved copy.
std::optional<fs::path> whitelist_cache_path() {
  auto local = platform::local_app_data_dir();
  if (!local) return std::nullopt;
  const fs::path folder = *local / "Tarvelin";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::nullopt;
  return folder / kWhitelistCacheName;
}

// The signature is checked over the decoded bytes, and the payload is parsed from those same bytes
// only after it matches, so unsigned content never reaches the payload reader. An `expires` of 0
// means no end date; otherwise the last second is included: with 1000, a `now` of 1000 passes and
// 1001 fails.
Result<WhitelistPayload> verify_whitelist_envelope(std::string_view body, std::uint64_t now) {
  auto envelope = json::read<SignedEnvelope>(body);
  if (!envelope) return fail(cat("файл не разобран: ", envelope.error()));
  if (!signature_alg_supported(envelope->alg)) return fail(cat("алгоритм ", envelope->alg, " не поддерживается"));
  auto decoded = base64::decode(envelope->payload);
  if (!decoded) return fail(cat("содержимое не base64: ", decoded.error()));
  const std::string_view payload_bytes(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  auto verified = verify_with_keyring(WHITELIST_KEYS(), payload_bytes, envelope->kid, envelope->sig);
  if (!verified) return fail(cat("подпись: ", verified.error()));
  auto payload = json::read<WhitelistPayload>(payload_bytes);
  if (!payload) return fail(cat("содержимое не разобрано: ", payload.error()));
  if (payload->expires != 0 && now > payload->expires) return fail(cat("истёк срок действия (", payload->expires, ")"));
  return payload;
}

// The status has to be built first, because its counts and dates are read from the payload that
// the first store moves away.
void publish_whitelist(WhitelistPayload payload, std::string state, std::string reason) {
  WhitelistStatus status{std::move(state), std::move(reason), payload.generated, payload.expires,
                         payload.bypass_nicknames.size(), payload.allowed_resourcepacks.size()};
  (void)WHITELIST.store(std::move(payload));
  (void)WHITELIST_STATUS.store(std::move(status));
}

namespace {

std::atomic<std::size_t> g_refreshes_done{0};

// The steps of one refresh; the caller counts it as done.
void refresh_once() {
  const std::uint64_t now = unix_now();
  auto body = download_whitelist(now);
  // A failed download is turned into the same kind of result as a failed verification, so both
  // take the one fallback path below with their reason.
  auto fresh = body ? verify_whitelist_envelope(*body, now) : Result<WhitelistPayload>(fail(body.error()));
  if (fresh) {
    log::info(kTarget, cat("[AntiCheat] Вайтлист проверен: ", fresh->bypass_nicknames.size(), " ников без античита, ",
                           fresh->allowed_resourcepacks.size(), " ресурспаков"));
    write_cache(*body, now);
    publish_whitelist(std::move(*fresh), "ok", "");
    return;
  }
  const std::string reason = fresh.error();
  if (auto cached = cached_payload(now)) {
    log::warn(kTarget, cat("[AntiCheat] Вайтлист не загружен (", reason, "), взята проверенная копия"));
    publish_whitelist(std::move(*cached), "cached", reason);
    return;
  }
  log::warn(kTarget, cat("[AntiCheat] Вайтлист не принят (", reason, "), строгий режим"));
  // Replaces a list published earlier in this run too, so its entries stop matching; those in the
  // tuning still do.
  publish_whitelist(WhitelistPayload{}, "rejected", reason);
}

}  // namespace

// The count rises after publishing and also for a rejected list, so a caller that sees it grow
// finds that refresh's outcome already in the slots.
void refresh_whitelist_blocking() {
  refresh_once();
  g_refreshes_done.fetch_add(1);
}

std::size_t whitelist_refreshes_done() { return g_refreshes_done.load(); }

asio::awaitable<void> refresh_whitelist() { co_await runtime::blocking([] { refresh_whitelist_blocking(); }); }

// Returns before the refresh has finished; its outcome shows only through the status, the lookups
// and the count.
void whitelist_refresh_task() {
  runtime::co_spawn_detached([]() -> asio::awaitable<void> { co_await refresh_whitelist(); });
}

WhitelistStatus current_whitelist_status() {
  if (auto status = WHITELIST_STATUS.read()) return std::move(*status);
  return WhitelistStatus{"unknown", "", 0, 0, 0, 0};
}

// Case and surrounding blanks do not matter in `name`: " Steve " is looked up as "steve". Tuning
// entries are lower-cased but not trimmed, so they must be written without blanks around them.
bool is_bypass_nickname(std::string_view name) {
  const std::string wanted = lowered_trimmed(name);
  // Without this, a blank entry in the published list would match a blank name.
  if (wanted.empty()) return false;
  for (const auto& entry : anticheat_tuning().bypass_nicknames) {
    if (text::to_lower(entry) == wanted) return true;
  }
  return WHITELIST.visit([&](const WhitelistPayload* published) {
    if (!published) return false;
    for (const auto& entry : published->bypass_nicknames) {
      if (lowered_trimmed(entry) == wanted) return true;
    }
    return false;
  });
}

bool is_allowed_pack_digest(std::string_view digest) {
  const std::string wanted = lowered_trimmed(digest);
  // A SHA-256 digest is 32 bytes, so 64 hex digits; another length cannot match and skips both
  // lists.
  if (wanted.size() != 64) return false;
  for (const auto& pack : anticheat_tuning().allowed_resourcepacks) {
    // Compared as written, so digests in the tuning must be in lower case; published ones are
    // normalized first.
    if (pack.sha256 == wanted) return true;
  }
  return WHITELIST.visit([&](const WhitelistPayload* published) {
    if (!published) return false;
    for (const auto& pack : published->allowed_resourcepacks) {
      if (lowered_trimmed(pack.sha256) == wanted) return true;
    }
    return false;
  });
}

// Expects `digest` already trimmed and in lower case, since it is compared as given. A listed pack
// with an empty name gets a placeholder, an unlisted one "?", and the tuning's name wins when both
// lists hold the digest.
std::string allowed_pack_display_name(std::string_view digest) {
  auto shown = [](const std::string& name) { return name.empty() ? std::string("(без имени)") : name; };
  for (const auto& pack : anticheat_tuning().allowed_resourcepacks) {
    if (pack.sha256 == digest) return shown(pack.name);
  }
  return WHITELIST.visit([&](const WhitelistPayload* published) {
    if (published) {
      for (const auto& pack : published->allowed_resourcepacks) {
        if (lowered_trimmed(pack.sha256) == digest) return shown(pack.name);
      }
    }
    return std::string("?");
  });
}

void register_whitelist_commands() {
  register_command("whitelist_status", [](const CommandArgs&) -> Result<CommandAnswer> {
    return json::to_ordered_nlohmann_as(current_whitelist_status());
  });
}

}  // namespace tarvelin::minecraft
