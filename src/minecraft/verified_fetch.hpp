#pragma once
// One attempt at fetching a URL into a temporary file beside its target, with the digest
// computed while the bytes arrive. Shared by the game-file downloads and the vanilla
// libraries; the callers decide about retries and install the file with one rename.
//
// Only a final status of 200 (after redirects) is taken. The body is bounded: a body longer
// than `max_bytes`, or a Content-Length announcing one, ends the attempt before the disk
// fills. On every failure the temporary file is removed again. Blocking.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/digest.hpp"
#include "core/http.hpp"
#include "core/result.hpp"
#include "platform/files.hpp"

namespace tarvelin::minecraft {

struct FetchCheck {
  digest::Algorithm algorithm = digest::Algorithm::Sha256;
  std::string expected;                   // hex digest; empty: no digest check
  std::optional<std::uint64_t> max_bytes;  // none: no bound of our own
  // The temporary file is made while the server prepares its answer instead of after its
  // status line, for a caller that removes the temporary name once its attempts have failed.
  bool create_while_waiting = false;
  // For `fetch_and_install`: the caller knows that nothing stands at the temporary name (it
  // made the folder empty itself), which is then not looked at.
  bool temp_name_free = false;
};

// Called with the length of every chunk written, and once with the negative sum when an
// attempt fails after writing (so counters shared by many downloads can take it back).
using ByteCounter = std::function<void(std::int64_t delta)>;

// Error texts: "GET {url}: {e}", "HTTP {status} для {url}", "Создание {temp}: {e}",
// "Чтение потока {url}: {e}", "Запись {temp}: {e}", "Flush {temp}: {e}",
// "SHA-256 не совпал для {url}" (or "SHA-1 …"), "Размер ответа больше {n} байт для {url}".
// With `written`, a successful attempt leaves there the temporary file's own metadata taken
// after its last byte: a rename keeps size and modification time, so it is what the target
// shows once installed (`kind` stays `missing` when it could not be read).
Status fetch_to_temp(const http::Client& client, const std::string& url, const std::filesystem::path& temp,
                     const FetchCheck& check, const ByteCounter& counter, platform::EntryInfo* written = nullptr);

// One attempt that also installs the file at `target` once it is whole and its digest
// matches. While nothing stands at the temporary name, the file is written with no name where
// the file system allows it and then named `target` (through the temporary name and a rename
// when an entry stands at `target`): a new target then costs its folder one entry instead of
// a temporary one and a rename, and an attempt that fails leaves nothing. Otherwise it goes as
// `fetch_to_temp` and `install_temp` go. The texts are theirs; after install_temp's,
// `install_failed` is set: another attempt would not heal it.
Status fetch_and_install(const http::Client& client, const std::string& url, const std::filesystem::path& temp,
                         const std::filesystem::path& target, const FetchCheck& check, const ByteCounter& counter,
                         bool& install_failed, platform::EntryInfo* written = nullptr);

// Digest texts are compared as written in an index: surrounding white space dropped, equal
// length, equal under ASCII case folding.
bool digest_text_equal(std::string_view computed, std::string_view expected);
// `expected` without surrounding ASCII white space.
std::string_view trim_digest(std::string_view expected);

// The temporary sibling of `target`: its file name with ".tmp" appended.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Replaces `target` by `temp` in one atomic rename (never a delete first, so a reader sees
// the old file or the new one); "Переименование {temp} -> {target}: {e}" on failure, after
// which `temp` is removed.
Status install_temp(const std::filesystem::path& temp, const std::filesystem::path& target);

}  // namespace tarvelin::minecraft
