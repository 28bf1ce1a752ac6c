#include "minecraft/verified_fetch.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "core/fresh_file.hpp"
#include "core/strings.hpp"
#include "platform/files.hpp"

namespace tarvelin::minecraft {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view digest_name(digest::Algorithm a) { return a == digest::Algorithm::Sha1 ? "SHA-1" : "SHA-256"; }

Status rename_failed(const std::filesystem::path& temp, const std::filesystem::path& target,
                     const platform::OsError& error) {
  return fail(cat("Переименование ", temp.string(), " -> ", target.string(), ": ", error.text()));
}

}  // namespace

std::string_view trim_digest(std::string_view expected) {
  while (!expected.empty() && is_blank(expected.front())) expected.remove_prefix(1);
  while (!expected.empty() && is_blank(expected.back())) expected.remove_suffix(1);
  return expected;
}

bool digest_text_equal(std::string_view computed, std::string_view expected) {
  expected = trim_digest(expected);
  if (computed.size() != expected.size()) return false;
  for (std::size_t i = 0; i < computed.size(); ++i)
    if (fold(computed[i]) != fold(expected[i])) return false;
  return true;
}

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  return target.parent_path() / (name + ".tmp");
}

Status install_temp(const std::filesystem::path& temp, const std::filesystem::path& target) {
  auto renamed = platform::rename_entry(temp, target);
  if (renamed) return {};
  (void)platform::remove_file(temp);
  return rename_failed(temp, target, renamed.error());
}

namespace {

// One attempt; with `target`, the file is installed there as well (`install_failed` tells a
// failure of that step).
Status attempt(const http::Client& client, const std::string& url, const std::filesystem::path& temp,
               const std::filesystem::path* target, const FetchCheck& check, const ByteCounter& counter,
               platform::EntryInfo* written_info, bool* install_failed) {
  files::FreshFile file(temp);  // removed unless the attempt succeeds
  // Without a name only while nothing stands at the temporary one: a leftover there, or
  // anything that keeps the name from being made, takes the named way and its errors.
  bool unnamed = target != nullptr;
  if (unnamed && !check.temp_name_free) {
    auto there = platform::entry_info(temp);
    unnamed = there && there->kind == platform::EntryKind::missing;
  }
  digest::Hasher hasher(check.algorithm);
  std::uint64_t written = 0;
  std::optional<std::string> failure;  // our own reason to stop the transfer
  long status = 0;

  auto take_back = [&] {
    if (counter && written > 0) counter(-static_cast<std::int64_t>(written));
    written = 0;
  };
  auto create = [&] { return unnamed ? file.create_unnamed() : file.create(); };
  auto open_temp = [&]() -> bool {
    if (auto created = create(); !created) {
      failure = cat("Создание ", temp.string(), ": ", created.error().text());
      return false;
    }
    return true;
  };

  http::Request request;
  request.url = url;
  request.max_body = check.max_bytes;
  http::BodySink sink;
  sink.on_head = [&](const http::Response& head) {
    status = head.status;
    if (head.status != 200) return false;
    return file.created() || open_temp();
  };
  if (check.create_while_waiting) {
    // A temporary file made here and not wanted after all (another status) goes with the
    // attempt; one that could not be made is tried again once the status is known, so the
    // failure is the one reported then.
    sink.on_sent = [&] { (void)create(); };
  }
  sink.on_body = [&](std::string_view chunk) {
    if (auto written = file.write(chunk); !written) {
      failure = cat("Запись ", temp.string(), ": ", written.error().text());
      return false;
    }
    hasher.update(chunk);
    written += chunk.size();
    if (counter) counter(static_cast<std::int64_t>(chunk.size()));
    return true;
  };

  http::Outcome outcome = client.stream(request, sink);
  if (outcome && status == 0) status = outcome->status;  // a body-less answer skips on_head
  if (failure) {
    take_back();
    return fail(*failure);
  }
  if (status != 0 && status != 200) {
    take_back();
    return fail(cat("HTTP ", http::status_text(status), " для ", url));
  }
  if (!outcome) {
    take_back();
    const http::Error& e = outcome.error();
    if (e.kind == http::Error::Kind::TooLarge)
      return fail(cat("Размер ответа больше ", *check.max_bytes, " байт для ", url));
    if (e.kind == http::Error::Kind::Send) return fail(cat("GET ", url, ": ", e.text));
    return fail(cat("Чтение потока ", url, ": ", e.text));
  }
  if (!file.created() && !open_temp()) return fail(*failure);  // an empty body
  // A named file is closed before its check; an unnamed one stays open and nameless until it
  // has passed it, so that only a whole, matching file ever gets a name.
  const bool unnamed_file = file.unnamed();  // made so only with a target to install at
  platform::EntryInfo written_meta;
  if (written_info || unnamed_file) {
    // Taken with every byte written out: nothing changes the file after that.
    if (auto drained = file.write_out(); !drained) {
      take_back();
      return fail(cat("Flush ", temp.string(), ": ", drained.error().text()));
    }
    if (written_info)
      if (auto info = file.file().info(); info) written_meta = *info;
  }
  if (!unnamed_file) {
    if (auto finished = file.finish(); !finished) {
      take_back();
      return fail(cat("Flush ", temp.string(), ": ", finished.error().text()));
    }
  }
  if (!check.expected.empty() && !digest_text_equal(hasher.finish_hex(), check.expected)) {
    take_back();
    return fail(cat(digest_name(check.algorithm), " не совпал для ", url));
  }
  Status installed;
  if (unnamed_file) {
    if (auto named = file.install(*target); !named) installed = rename_failed(temp, *target, named.error());
  } else {
    file.keep();
    if (target) installed = install_temp(temp, *target);
  }
  if (!installed) {
    *install_failed = true;
    return installed;
  }
  if (written_info) *written_info = written_meta;
  return {};
}

}  // namespace

Status fetch_to_temp(const http::Client& client, const std::string& url, const std::filesystem::path& temp,
                     const FetchCheck& check, const ByteCounter& counter, platform::EntryInfo* written_info) {
  return attempt(client, url, temp, nullptr, check, counter, written_info, nullptr);
}

Status fetch_and_install(const http::Client& client, const std::string& url, const std::filesystem::path& temp,
                         const std::filesystem::path& target, const FetchCheck& check, const ByteCounter& counter,
                         bool& install_failed, platform::EntryInfo* written) {
  install_failed = false;
  return attempt(client, url, temp, &target, check, counter, written, &install_failed);
}

}  // namespace tarvelin::minecraft
