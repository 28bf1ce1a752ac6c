/*
 * Obtains the signed build index from the mirrors, or from the copy on disk when they yield
 * nothing usable. fetch_signed_index merges the mirror lists, parses the pair that arrives, stores
 * it and marks the result as fresh; from_kept_copy is its fallback and marks the result as cached.
 * Both routes end in parse_verified_index, which relies on the signature having been checked
 * before it is called. fetch_index_online wraps the whole path and turns a cached result into a
 * failure.
 */
#include "minecraft/index.hpp"

#include <system_error>

#include "core/build_settings.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "launcher/remote_config.hpp"
#include "utils/mirrors.hpp"
#include "utils/signing.hpp"

namespace tarvelin::minecraft {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "Tarvelin::minecraft::sync";

http::ClientSettings index_client_settings() {
  http::ClientSettings s;
  s.user_agent = "Tarvelin Launcher";
  s.connect_timeout = std::chrono::seconds(5);
  s.total_timeout = std::chrono::seconds(600);
  return s;
}

// Keeps a verified pair for offline starts; every failure is dropped, the index is still used.
void keep_copy(const fs::path& game_dir, const SignedIndex& signed_index) {
  std::error_code ec;
  fs::create_directories(game_dir, ec);
  (void)files::write_file_safely(game_dir / kKeptIndexName, json::to_string(signed_index));
}

Result<FetchedIndex> from_kept_copy(const fs::path& game_dir) {
  auto text = files::read_file(game_dir / kKeptIndexName);
  if (!text) return fail(std::string(kNoKeptIndexText));
  // The index is JSON kept as a string inside this JSON, so it is decoded twice: here for the
  // pair, then its body as IndexV3. The signature covers the exact bytes of the body, which
  // therefore must not be reformatted in between.
  auto kept = json::read<SignedIndex>(*text);
  if (!kept) return fail(cat("копия индекса повреждена: ", kept.error()));
  auto index = parse_signed_index(*kept);
  if (!index) return fail(cat("копия индекса не прошла проверку: ", index.error()));
  log::warn(kTarget, "[Sync] Сервер сборки недоступен, работаем по проверенной копии индекса");
  return FetchedIndex{std::move(*index), true};
}

}  // namespace

std::vector<std::string> builtin_index_mirrors() {
  const auto& s = build_settings();
  return {cat("https://", s.download_host, "/cloud/index_v3.json"),
          cat("https://", s.github_raw_host, "/", s.github_owner, "/", s.github_repo, "/main/cloud/index_v3.json")};
}

namespace {

// The body of a pair whose signature has already verified against the content keyring.
Result<IndexV3> parse_verified_index(std::string_view body) {
  auto index = json::read<IndexV3>(body);
  if (!index) return fail(cat("индекс не разобран: ", index.error()));
  // The files field may be absent from a document that still reads well, so a valid signature
  // alone does not prove a build. Entries without a digest do not count: 60 files with 12
  // undigested give 48 and are refused, while exactly 50 pass.
  std::size_t with_digest = 0;
  for (const auto& [key, meta] : index->files) {
    if (!meta.sha256.empty()) ++with_digest;
  }
  if (with_digest < kMinIndexFiles) return fail(cat("в индексе ", with_digest, " файлов, это не сборка"));
  return index;
}

}  // namespace

Result<IndexV3> parse_signed_index(const SignedIndex& signed_index) {
  // Verification comes first, so a body with a bad signature never reaches the JSON reader.
  auto verified = verify_detached_signature(CONTENT_KEYS(), signed_index.body, signed_index.signature);
  if (!verified) return fail(verified.error());
  return parse_verified_index(signed_index.body);
}

Result<FetchedIndex> fetch_signed_index(const fs::path& game_dir, const std::vector<std::string>& configured_mirrors) {
  auto client = http::Client::create(index_client_settings());
  if (!client) return fail(cat("Не удалось создать HTTP клиент: ", client.error()));
  auto mirrors = utils::merge_mirrors(configured_mirrors, builtin_index_mirrors());
  std::uint64_t stamp = utils::mirror_stamp();
  auto fetched = utils::fetch_signed_from_mirrors(*client, mirrors, CONTENT_KEYS(), stamp);
  if (fetched) {
    // Only the document and signature are moved out; mirror_url and key_id stay in fetched for the
    // log line below.
    SignedIndex signed_index{std::move(fetched->document), std::move(fetched->signature)};
    // The mirror fetch has checked this very pair against the same keyring.
    auto index = parse_verified_index(signed_index.body);
    if (index) {
      log::info(kTarget, cat("[Sync] Индекс с ", fetched->mirror_url, ", подпись ", fetched->key_id));
      // Stored only after parsing succeeded, so a signed but refused document cannot replace the
      // last good copy.
      keep_copy(game_dir, signed_index);
      return FetchedIndex{std::move(*index), false};
    }
    log::warn(kTarget, cat("[Sync] Подписанный индекс отвергнут: ", index.error()));
  }
  // Reached when no mirror delivered and also when the delivered index was refused; the caller
  // then sees the kept copy's error, not the mirrors'.
  return from_kept_copy(game_dir);
}

Result<IndexV3> fetch_index_online(const fs::path& game_dir, const std::vector<std::string>& index_mirrors,
                                   std::string_view no_index_text) {
  auto fetched = fetch_signed_index(game_dir, index_mirrors);
  if (!fetched) return fail(fetched.error());
  if (fetched->from_cache) return fail(std::string(no_index_text));
  return std::move(fetched->index);
}

Result<IndexV3> fetch_index_online(const fs::path& game_dir, std::string_view no_index_text) {
  return fetch_index_online(game_dir, load_remote_config().index_mirrors, no_index_text);
}

}  // namespace tarvelin::minecraft
