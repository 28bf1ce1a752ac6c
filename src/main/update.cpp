#include "main/update.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/blocking.hpp"
#include "core/build_settings.hpp"
#include "core/digest.hpp"
#include "core/fresh_file.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/url.hpp"
#include "core/text.hpp"
#include "launcher/launch_status.hpp"
#include "launcher/uitext.hpp"
#include "main/version.hpp"
#include "platform/executable.hpp"
#include "platform/files.hpp"
#include "platform/process_control.hpp"
#include "platform/processes.hpp"
#include "platform/target_os.hpp"
#include "utils/http_clients.hpp"
#include "utils/signing.hpp"

namespace tarvelin {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_installing{false};

// Releases the one-install flag on every path out of the install.
struct InstallSlot {
  bool taken = false;
  InstallSlot() {
    bool expected = false;
    taken = g_installing.compare_exchange_strong(expected, true);
  }
  ~InstallSlot() {
    if (taken) g_installing.store(false);
  }
};

void send_status(std::string_view key, std::uint8_t progress) { emit_launch_progress(ui_text(key), progress); }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::function<void(int)>& update_exit_hook() {
  static std::function<void(int)> hook = [](int code) {
    log::flush(std::chrono::seconds(2));
    std::_Exit(code);
  };
  return hook;
}

FlushFile& update_flush_hook() {
  static FlushFile hook = [](const platform::File& file) -> Status {
    if (auto flushed = file.flush(); !flushed) return fail(flushed.error().text());
    return {};
  };
  return hook;
}

RenameFile& update_rename_hook() {
  static RenameFile hook = [](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  return hook;
}

bool is_allowed_update_url(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed || parsed->scheme != "https" || parsed->host.empty()) return false;
  const auto& s = build_settings();
  const std::string& host = parsed->host;
  if (host == host_name(s.github_site_host) || host == host_name(s.download_host)) return true;
  for (const auto& asset_host : s.github_asset_hosts) {
    if (host == host_name(asset_host)) return true;
  }
  return false;
}

const utils::GithubAsset* choose_executable_asset(const utils::GithubRelease& release,
                                                  const platform::TargetPlatform& system) {
  for (const auto& asset : release.assets) {
    if (ends_with(asset.name, system.launcher_asset_suffix)) return &asset;
  }
  return nullptr;
}

const utils::GithubAsset* choose_signature_asset(const utils::GithubRelease& release,
                                                 const utils::GithubAsset& executable) {
  const std::string wanted = text::ascii_lower(executable.name + ".sig");
  for (const auto& asset : release.assets) {
    if (asset.name.size() == wanted.size() && text::ascii_lower(asset.name) == wanted) return &asset;
  }
  return nullptr;
}

namespace {

// The two assets an install takes from the release.
struct ReleaseFiles {
  const utils::GithubAsset* executable = nullptr;
  const utils::GithubAsset* signature = nullptr;
};

// Where the install writes: the running executable, its folder and the two swap names.
struct InstallPlaces {
  fs::path executable;
  fs::path folder;
  fs::path new_file;
  fs::path old_file;
};

Result<ReleaseFiles> pick_release_files(const utils::GithubRelease& release) {
  const utils::GithubAsset* exe = choose_executable_asset(release);
  if (exe == nullptr) {
    // Another system's program would take this launcher's place and never start again.
    log::warn("Tarvelin", cat("[Update] В релизе ", release.tag_name, " нет лаунчера для этой системы (*",
                              platform::target_platform().launcher_asset_suffix, "): обновления для неё нет, лаунчер остаётся прежним"));
    return fail(ui_text("update.no_asset"));
  }
  if (!is_allowed_update_url(exe->browser_download_url)) return fail(ui_text("update.bad_host"));
  const utils::GithubAsset* sig = choose_signature_asset(release, *exe);
  if (sig == nullptr) return fail(ui_text("update.unsigned"));
  if (!is_allowed_update_url(sig->browser_download_url)) return fail(ui_text("update.bad_sig_host"));
  return ReleaseFiles{exe, sig};
}

Result<InstallPlaces> locate_install() {
  auto exe_path = platform::current_executable_path();
  if (!exe_path) return fail(cat("Не удалось определить путь к лаунчеру: ", exe_path.error()));
  InstallPlaces places;
  places.executable = *exe_path;
  places.folder = exe_path->parent_path();
  if (places.folder.empty()) return fail("Не удалось определить папку лаунчера");
  places.new_file = places.folder / kUpdateNewFile;
  places.old_file = places.folder / kUpdateOldFile;
  return places;
}

// A release that declares no size for its executable is still bounded: no launcher build
// comes near this.
constexpr std::uint64_t kUndeclaredExecutableCap = std::uint64_t{512} << 20;
constexpr std::size_t kSignatureCap = 64 * 1024;

// Streams the executable into the new file, hashing it on the way; its body may not exceed
// the size the release declares. Answers the SHA-256 of what was written.
Result<std::string> download_executable(const http::Client& client, const utils::GithubAsset& exe,
                                        files::FreshFile& out) {
  http::Request request;
  request.url = exe.browser_download_url;
  request.max_body = exe.size.value_or(kUndeclaredExecutableCap);
  digest::Hasher hasher(digest::Algorithm::Sha256);
  std::optional<long> refused_status;
  std::optional<platform::OsError> write_error;
  http::BodySink sink;
  sink.on_head = [&](const http::Response& head) {
    if (head.success()) return true;
    refused_status = head.status;
    return false;
  };
  sink.on_body = [&](std::string_view piece) {
    hasher.update(piece);
    if (auto written = out.write(piece); !written) {
      write_error = written.error();
      return false;
    }
    return true;
  };
  auto got = client.stream(request, sink);
  if (write_error) return fail(cat("Ошибка сохранения обновления: ", write_error->text()));
  if (refused_status) return fail(cat("Сервер вернул ошибку: ", http::status_text(*refused_status)));
  if (!got) {
    if (got.error().status == 0) return fail(ui_text_fmt("update.download_error", {{"error", got.error().text}}));
    if (got.error().status < 200 || got.error().status > 299) {
      return fail(cat("Сервер вернул ошибку: ", http::status_text(got.error().status)));
    }
    return fail(cat("Ошибка чтения обновления: ", got.error().text));
  }
  if (!got->success()) return fail(cat("Сервер вернул ошибку: ", got->status_text));
  return hasher.finish_hex();
}

// Downloads the signature (at most `kSignatureCap` bytes) and checks it against the release
// keyring over the digest of the saved executable.
Status check_release_signature(const http::Client& client, const utils::GithubRelease& release, const ReleaseFiles& files,
                               std::string_view sha256) {
  http::Request request;
  request.url = files.signature->browser_download_url;
  request.max_body = kSignatureCap;
  auto got = client.send(request);
  if (!got) {
    if (got.error().status == 0) return fail(cat("Подпись обновления не скачана: ", got.error().text));
    return fail(cat("Подпись обновления не прочитана: ", got.error().text));
  }
  const std::string sig_text = text::from_utf8_lossy(got->body);
  auto kid = verify_release_digest(sig_text, files.executable->name, release.tag_name, sha256);
  if (!kid) return fail(ui_text_fmt("update.bad_signature", {{"error", kid.error()}}));
  log::info("Tarvelin", cat("[Update] ", files.executable->name, " подписан ключом ", *kid));
  return {};
}

// Downloads the executable straight into "Tarvelin.update.new" and checks its signature; the
// file is on the disk, with the running executable's mode, when this succeeds. A failure
// leaves no new file behind.
Status fetch_new_executable(const http::Client& client, const utils::GithubRelease& release,
                            const ReleaseFiles& files, const InstallPlaces& places) {
  // The new executable takes the running one's file mode, so the restarted launcher can run.
  auto info = platform::target_info(places.executable);
  const unsigned mode = info && info->kind != platform::EntryKind::missing ? info->mode : 0755;
  // Removed again unless the install gets as far as the swap.
  files::FreshFile out(places.new_file);
  Result<std::string> sha256 = fail("");
  auto ran = runtime::run_blocking_job([&] {
    if (auto created = out.create(mode); !created) {
      sha256 = fail(cat("Ошибка сохранения обновления: ", created.error().text()));
      return;
    }
    sha256 = download_executable(client, *files.executable, out);
  });
  if (!ran) return fail(cat("Ошибка сохранения обновления: ", ran.error()));
  if (!sha256) return fail(sha256.error());

  send_status("launch.update_verify", 12);
  if (auto checked = check_release_signature(client, release, files, *sha256); !checked) return checked;

  Status saved;
  ran = runtime::run_blocking_job([&] {
    saved = [&]() -> Status {
      // On the disk before the swap, so a power cut after it never leaves an empty or torn
      // executable in place.
      if (auto written = out.write_out(); !written) return fail(written.error().text());
      if (auto flushed = update_flush_hook()(out.file()); !flushed) return flushed;
      if (auto closed = out.finish(); !closed) return fail(closed.error().text());
      std::error_code ec;
      fs::permissions(places.new_file, static_cast<fs::perms>(mode), fs::perm_options::replace, ec);
      if (ec) return fail(ec.message());
      return {};
    }();
  });
  if (!ran) saved = fail(ran.error());
  if (!saved) return fail(cat("Ошибка сохранения обновления: ", saved.error()));
  out.keep();
  return {};
}

// Puts the new executable in the running one's place, rolling back when the second rename
// fails.
Status swap_executables(const InstallPlaces& places) {
  std::error_code ec;
  fs::remove(places.old_file, ec);
  const RenameFile& rename = update_rename_hook();
  ec = rename(places.executable, places.old_file);
  if (ec) return fail(cat("Не удалось освободить файл лаунчера: ", ec.message()));
  ec = rename(places.new_file, places.executable);
  if (!ec) return {};
  // Without the roll-back the launcher would be gone from its place; say where it stands.
  const std::error_code back = rename(places.old_file, places.executable);
  if (back) {
    log::error("Tarvelin", cat("[Update] Не удалось вернуть лаунчер на место: ", places.old_file.string(), " → ",
                               places.executable.string(), ": ", back.message()));
  }
  return fail(ui_text_fmt("update.install_error", {{"error", ec.message()}}));
}

Status start_updated_launcher(const InstallPlaces& places) {
  platform::SpawnOptions start;
  start.program = places.executable;
  start.args = {cat(kUpdatedFromArg, std::to_string(platform::current_process_id()))};
  start.working_dir = places.folder;
  auto child = platform::spawn_process(start);
  if (!child) return fail(cat("Не удалось запустить обновлённый лаунчер: ", child.error()));
  return {};
}

Status install_with_slot(const utils::GithubRelease& release) {
  auto files = pick_release_files(release);
  if (!files) return fail(files.error());
  auto places = locate_install();
  if (!places) return fail(places.error());

  send_status("launch.update_download", 10);
  auto client = utils::build_download_client();
  if (!client) return fail(client.error());
  if (auto fetched = fetch_new_executable(*client, release, *files, *places); !fetched) return fetched;

  send_status("launch.update_apply", 14);
  if (auto swapped = swap_executables(*places); !swapped) return swapped;
  if (auto started = start_updated_launcher(*places); !started) return started;
  update_exit_hook()(0);
  return {};
}

}  // namespace

Status install_launcher_update(const utils::GithubRelease& release) {
  InstallSlot slot;
  if (!slot.taken) return fail(ui_text("update.in_progress"));
  return install_with_slot(release);
}

Status do_launcher_update() {
  auto release = utils::fetch_release_info();
  if (!release) return fail(ui_text("update.no_release"));
  const std::string version = utils::release_version_text(release->tag_name);
  if (!is_newer_version(version, kLauncherVersion)) {
    return fail(ui_text_fmt("update.latest", {{"version", kLauncherVersion}}));
  }
  return install_launcher_update(*release);
}

}  // namespace tarvelin
