#include "minecraft/relocate.hpp"

#include <utility>

#include "core/blocking.hpp"
#include "core/log.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/config.hpp"
#include "core/event_sink.hpp"
#include "minecraft/folder_work.hpp"
#include "minecraft/reset.hpp"
#include "platform/files.hpp"

namespace tarvelin::minecraft {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBusyText = "Перенос уже выполняется";
constexpr std::string_view kNoFolderText = "Не выбрана новая папка";
constexpr std::string_view kSameText = "Новая папка совпадает с текущей";
constexpr std::string_view kNewInsideText = "Новая папка не может находиться внутри текущей";
constexpr std::string_view kOldInsideText = "Текущая папка не может находиться внутри новой";
// Saving over a settings file that could not be read would replace the player's settings
// with the defaults; and the defaults may not even name the folder the player uses.
constexpr std::string_view kSettingsUnreadableText =
    "Файл настроек не прочитан и оставлен как есть; перенос отменён, чтобы не потерять настройки";

// Runs `job` on the pool for blocking work and waits; the caller runs it itself when no pool
// thread has taken it, since the move is already a pool task. The outer error is the job's
// crash (it threw): `crashed` followed by the reason; the inner result is the job's.
Result<Status> run_job(const std::function<Status()>& job, std::string_view crashed) {
  Status result;
  if (auto ran = runtime::run_blocking_job([&] { result = job(); }); !ran) return fail(cat(crashed, ran.error()));
  return result;
}

// Clears the flag, sends the "error" event, answers the rejection.
Status fail_move(FlagHold& busy, std::string text) {
  busy.release();
  emit_relocate_status(RelocateStatus{"error", 0, "", true, text});
  return fail(std::move(text));
}

// The form both folders are compared in: absolute, links resolved as far as the path
// exists, the rest appended as written (so a folder still to be made compares like one that
// exists), without "." and ".." and without an empty last component.
fs::path comparable(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute;
  resolved = resolved.lexically_normal();
  fs::path out;
  for (const auto& part : resolved) {
    if (!part.empty()) out /= part;
  }
  return out;
}

// Whether `outer`'s components are a leading part of `inner`'s.
bool starts_with(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool is_folder(const fs::path& path) {
  auto meta = platform::target_info(path);
  return meta && meta->kind == platform::EntryKind::folder;
}

}  // namespace

bool is_drive_root(const fs::path& path) {
  std::size_t components = 0;
  for (const auto& part : path.relative_path()) {
    if (!part.empty()) ++components;  // a trailing separator is no component
  }
  if (components == 0) return true;
  return !path.has_root_path() && components < 2;
}

std::string to_json_text(const RelocateStatus& s) { return json::to_string(s); }

void emit_relocate_status(const RelocateStatus& status) {
  emit_json_event(kRelocateStatusEvent, to_json_text(status));
}

void emit_relocate_progress(std::string_view phase, std::uint8_t progress, std::string_view detail) {
  emit_relocate_status(RelocateStatus{std::string(phase), progress, std::string(detail), false, std::nullopt});
}

void emit_relocate_done(std::string_view new_dir) {
  emit_relocate_status(RelocateStatus{"done", 100, std::string(new_dir), true, std::nullopt});
}

Status remove_old_dir_job(const fs::path& old_dir, bool root_only) {
  std::error_code ec;
  if (!root_only) {
    // remove_all takes a link as a link (the old folder itself included) and never walks
    // through one inside the tree.
    fs::remove_all(old_dir, ec);
    if (ec) return fail(files::os_error_text(ec.value()));
    return {};
  }
  // A root holds other people's files too: only the game's own entries go, as in a reset.
  if (auto removed = remove_game_owned_entries(old_dir); !removed) return fail(removed.error());
  return {};
}

Status relocate_game_dir(std::string_view new_dir, const RelocateHooks& hooks) {
  if (RELOCATION_BUSY.exchange(true)) return fail(std::string(kBusyText));
  FlagHold busy(RELOCATION_BUSY);
  if (auto conflict = relocation_conflict()) return fail_move(busy, std::move(*conflict));

  LoadedUserConfig loaded = load_user_config_reporting();
  if (!loaded.may_replace_file()) return fail_move(busy, std::string(kSettingsUnreadableText));
  const fs::path current = resolve_game_dir(loaded.config);

  const std::string fresh(text::trim(new_dir));
  if (fresh.empty()) return fail_move(busy, std::string(kNoFolderText));

  std::error_code ec;
  fs::path old = fs::canonical(current, ec);
  if (ec) old = current;

  UserConfig switched = loaded.config;
  switched.game_dir = fs::path(fresh);
  if (!is_folder(old)) {
    if (auto saved = save_user_config(switched); !saved) return fail_move(busy, saved.error());
    emit_relocate_done(fresh);
    busy.release();
    return {};
  }

  // The copy goes where the switched settings will look for the game: a root or a bare
  // name chosen by the player gets the product folder appended there.
  const fs::path destination = resolve_game_dir(switched);
  const fs::path old_form = comparable(old);
  const fs::path target_form = comparable(destination);
  if (target_form == old_form) return fail_move(busy, std::string(kSameText));
  if (starts_with(target_form, old_form)) return fail_move(busy, std::string(kNewInsideText));
  if (starts_with(old_form, target_form)) return fail_move(busy, std::string(kOldInsideText));

  auto copied = run_job([&] { return copy_and_verify_job(old, destination, hooks); }, "Задача переноса упала: ");
  if (!copied) return fail_move(busy, copied.error());
  if (!*copied) return fail_move(busy, copied->error());

  emit_relocate_progress("switch", 96, "Переключение на новую папку...");
  LoadedUserConfig again = load_user_config_reporting();
  if (!again.may_replace_file()) return fail_move(busy, std::string(kSettingsUnreadableText));
  again.config.game_dir = fs::path(fresh);
  if (auto saved = save_user_config(again.config); !saved) return fail_move(busy, saved.error());

  emit_relocate_progress("cleanup", 98, "Удаление старой папки...");
  const bool root_only = is_drive_root(old);
  auto removed = run_job([&] { return remove_old_dir_job(old, root_only); }, "Задача удаления упала: ");
  if (!removed) return fail_move(busy, removed.error());
  if (!*removed) log::warn(kRelocateTarget, cat("Не удалось полностью удалить старую папку: ", removed->error()));

  log::info(kRelocateTarget, cat("Перенос завершён: ", text::path_text(old), " -> ", fresh));
  emit_relocate_done(fresh);
  busy.release();
  return {};
}

}  // namespace tarvelin::minecraft
