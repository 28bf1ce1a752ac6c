#pragma once
// The signed build index: the maker's manifest of the game build the launcher keeps installed
// (every file with its SHA-256 and size, the archives to unpack, the folders cleaned of stray
// files, the player's own paths, the Java runtime).
//
// It is fetched from all index mirrors at once; the first copy whose detached signature
// verifies against the content keyring and that passes `parse_signed_index` is used and kept
// in the game folder as `.v3_index_signed.json` (written whole to a temporary sibling, then
// renamed). When no mirror delivers such a copy, the kept copy, verified again, is the only
// fallback. Records read by the strict rules of the declarative reader: unknown keys skipped,
// a repeated field refused, missing required fields named, the array form accepted, a repeated
// map key replacing the earlier entry.
//
// The fetches block while they wait for the network (at most about 12 s for the mirrors) and
// read and write the kept copy on the calling thread: run them on the blocking pool from tasks.
// Thread-safe. Error texts are shown to the player as they are.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace tarvelin::minecraft {

struct FileMetaV3 {
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const FileMetaV3&) const = default;
};

struct ArchiveMetaV3 {
  std::string sha256;
  std::uint64_t size = 0;
  std::string extract_to;  // relative folder; empty: the game folder itself
  bool operator==(const ArchiveMetaV3&) const = default;
};

struct JavaFileV3 {
  std::string file;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const JavaFileV3&) const = default;
};

struct JavaV3 {
  std::string version;
  std::string release;
  std::optional<JavaFileV3> windows;
  std::optional<JavaFileV3> linux;
  std::optional<JavaFileV3> macos;
  bool operator==(const JavaV3&) const = default;
};

struct IndexV3 {
  std::uint32_t schema = 0;
  std::uint64_t generated = 0;
  std::optional<std::string> launcher_version{};
  std::optional<std::string> minecraft_version{};
  std::string base_url{};
  std::vector<std::string> managed_dirs{};
  std::vector<std::string> managed_files{};
  std::vector<std::string> user_owned{};
  std::map<std::string, FileMetaV3> files{};        // keys as the publisher wrote them
  std::map<std::string, ArchiveMetaV3> archives{};  // URL = base_url + key
  std::optional<std::string> news_url{};
  std::optional<JavaV3> java{};
  bool operator==(const IndexV3&) const = default;
};

// The verified pair: the index text and its ".sig" companion, both byte for byte as served.
struct SignedIndex {
  std::string body;
  std::string signature;
  bool operator==(const SignedIndex&) const = default;
};

// The kept copy's name in the game folder.
inline constexpr std::string_view kKeptIndexName = ".v3_index_signed.json";
// Fewer files with a digest than this and the document is not a build.
inline constexpr std::size_t kMinIndexFiles = 50;

inline constexpr std::string_view kNoKeptIndexText =
    "Сервер сборки недоступен, а проверенной копии индекса на этом компьютере нет. Проверьте подключение к "
    "интернету.";
// The text key and default shown when a check needs the live index but only the kept copy answered.
inline constexpr std::string_view kNoIndexKey = "verify.no_index";
inline constexpr std::string_view kNoIndexDefault =
    "Сервер сборки сейчас недоступен, сверять не с чем. Проверьте интернет и повторите.";

// The built-in index mirrors: the download host, then the raw-content mirror.
std::vector<std::string> builtin_index_mirrors();

// Verifies the signature with the content keyring, reads the body as IndexV3 and requires at
// least 50 files with a non-empty digest.
Result<IndexV3> parse_signed_index(const SignedIndex& signed_index);

struct FetchedIndex {
  IndexV3 index;
  bool from_cache = false;  // taken from the kept copy
};

// From the mirrors (the configured ones first, then the built-in ones), else the kept copy.
Result<FetchedIndex> fetch_signed_index(const std::filesystem::path& game_dir,
                                        const std::vector<std::string>& configured_mirrors);

// For checks that must compare with the live build (verify, reset): the index mirrors of the
// remote settings, and an index that only the kept copy could give is refused with
// `no_index_text` (the looked-up text of kNoIndexKey).
Result<IndexV3> fetch_index_online(const std::filesystem::path& game_dir,
                                   std::string_view no_index_text = kNoIndexDefault);
// The same with the mirror list given.
Result<IndexV3> fetch_index_online(const std::filesystem::path& game_dir, const std::vector<std::string>& index_mirrors,
                                   std::string_view no_index_text = kNoIndexDefault);

}  // namespace tarvelin::minecraft

template <>
struct tarvelin::json::Record<tarvelin::minecraft::FileMetaV3> {
  using T = tarvelin::minecraft::FileMetaV3;
  static constexpr std::string_view name = "FileMetaV3";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{json::field("sha256", &T::sha256), json::field("size", &T::size)};
};

template <>
struct tarvelin::json::Record<tarvelin::minecraft::ArchiveMetaV3> {
  using T = tarvelin::minecraft::ArchiveMetaV3;
  static constexpr std::string_view name = "ArchiveMetaV3";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{json::field("sha256", &T::sha256), json::field("size", &T::size),
                                            json::field("extract_to", &T::extract_to, json::or_default)};
};

template <>
struct tarvelin::json::Record<tarvelin::minecraft::JavaFileV3> {
  using T = tarvelin::minecraft::JavaFileV3;
  static constexpr std::string_view name = "JavaFileV3";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{json::field("file", &T::file), json::field("size", &T::size),
                                            json::field("sha256", &T::sha256)};
};

template <>
struct tarvelin::json::Record<tarvelin::minecraft::JavaV3> {
  using T = tarvelin::minecraft::JavaV3;
  static constexpr std::string_view name = "JavaV3";
  static constexpr bool positional = true;
  static constexpr auto fields =
      std::tuple{json::field("version", &T::version), json::field("release", &T::release),
                 json::field("windows", &T::windows), json::field("linux", &T::linux),
                 json::field("macos", &T::macos)};
};

template <>
struct tarvelin::json::Record<tarvelin::minecraft::IndexV3> {
  using T = tarvelin::minecraft::IndexV3;
  static constexpr std::string_view name = "IndexV3";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      json::field("schema", &T::schema, json::or_default),
      json::field("generated", &T::generated, json::or_default),
      json::field("launcher_version", &T::launcher_version),
      json::field("minecraft_version", &T::minecraft_version),
      json::field("base_url", &T::base_url),
      json::field("managed_dirs", &T::managed_dirs, json::or_default),
      json::field("managed_files", &T::managed_files, json::or_default),
      json::field("user_owned", &T::user_owned, json::or_default),
      json::field("files", &T::files, json::or_default),
      json::field("archives", &T::archives, json::or_default),
      json::field("news_url", &T::news_url),
      json::field("java", &T::java)};
};

template <>
struct tarvelin::json::Record<tarvelin::minecraft::SignedIndex> {
  using T = tarvelin::minecraft::SignedIndex;
  static constexpr std::string_view name = "SignedIndex";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{json::field("body", &T::body), json::field("signature", &T::signature)};
};
