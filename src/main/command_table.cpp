/*
 * Describes each page command in one constant table and checks incoming arguments against it. The
 * same table supplies the names the registry accepts, through a check installed while static
 * objects are initialised. Adding a command therefore starts with a row here, and its body is
 * registered elsewhere under exactly that name.
 */
#include "main/command_table.hpp"

#include <algorithm>
#include <array>

#include "core/strings.hpp"

namespace tarvelin {
namespace {

using enum CommandMode;
// Names for the two trailing flags of a row, which would otherwise read as bare true and false.
constexpr bool kBlocking = true;
constexpr bool kOwnThread = true;

// Rows hold only a span over these lists, so the lists need static storage.
constexpr ArgSpec kConfig[] = {{"config", ArgKind::record}};
constexpr ArgSpec kFolder[] = {{"folder", ArgKind::text}};
constexpr ArgSpec kNewDir[] = {{"newDir", ArgKind::text}};
constexpr ArgSpec kNick[] = {{"nick", ArgKind::text}};
constexpr ArgSpec kMirrors[] = {{"mirrors", ArgKind::text_list}};
constexpr ArgSpec kSources[] = {{"sources", ArgKind::text_list}};
constexpr ArgSpec kLogins[] = {{"logins", ArgKind::text_list}};
constexpr ArgSpec kUpload[] = {{"endpoint", ArgKind::text}, {"nick", ArgKind::text}, {"path", ArgKind::text}};
constexpr ArgSpec kPublish[] = {{"endpoint", ArgKind::text}, {"nick", ArgKind::text}, {"news", ArgKind::record}};

// The size must follow the rows: too many do not compile, while too few leave nameless entries at
// the end.
constexpr std::array<CommandInfo, 33> kTable{{
    {"get_live", sync, {}, kBlocking},
    {"save_config", sync, kConfig, kBlocking},
    {"get_last_error", sync, {}},
    {"create_desktop_shortcut", sync, {}},
    {"describe_reset", sync, {}, kBlocking},
    {"whitelist_status", sync, {}},
    {"mark_notice_accepted", sync, {}},
    {"get_config", sync, {}},
    {"get_remote_config", sync, {}},
    {"get_memory_info", sync, {}},
    {"is_notice_accepted", sync, {}},
    {"get_crash_diagnostics", sync, {}, kBlocking},
    {"open_folder", sync, kFolder},
    {"check_launcher_update", async, {}},
    {"check_update_access", async, {}},
    {"do_launcher_update", async, {}},
    {"fetch_ui_text", async, {}},
    {"fetch_remote_settings", async, {}},
    {"refresh_live", async, {}},
    {"start_game", async, {}, !kBlocking, kOwnThread},
    {"force_verify_integrity", async, {}},
    {"reset_game_data", async, {}},
    {"relocate_game_dir", async, kNewDir},
    {"check_device_ban", async, kNick},
    {"fetch_news", async, {}},
    {"fetch_news_v6", async, kMirrors},
    {"fetch_top", async, kMirrors},
    {"server_status", async, kSources},
    {"check_broadcast", async, kLogins},
    {"fetch_security_notice", async, {}},
    {"is_news_editor", async, {}},
    {"upload_news_image", async, kUpload},
    {"publish_news_v6", async, kPublish},
}};

}  // namespace

std::span<const CommandInfo> command_table() { return kTable; }

const CommandInfo* find_command(std::string_view name) {
  // Scans from the start because the rows are not in name order. The pointer returned refers to
  // the constant table and stays valid.
  for (const auto& info : kTable) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

namespace {
// The registry accepts only the table's names once this has run; every binary that can
// dispatch links this file.
[[maybe_unused]] const bool kNamesInstalled = [] {
  // Depends only on the constant table, so the check works even this early.
  set_command_name_check([](std::string_view name) { return find_command(name) != nullptr; });
  return true;
}();
}  // namespace

Status check_command_args(const CommandInfo& info, const nlohmann::json& args) {
  // Values read here are dropped; only success or the error text matters. Arguments the row does
  // not declare are not looked at.
  CommandArgs reader(info.name, args);
  for (const auto& arg : info.args) {
    Status ok;
    switch (arg.kind) {
      case ArgKind::text:
        if (auto r = reader.text(arg.key); !r) ok = fail(r.error());
        break;
      case ArgKind::text_list:
        if (auto r = reader.text_list(arg.key); !r) ok = fail(r.error());
        break;
      case ArgKind::record:
        if (auto r = reader.value(arg.key); !r) ok = fail(r.error());
        break;
    }
    // Stops at the first failure: if both "endpoint" and "news" are unusable, only "endpoint" is
    // reported.
    if (!ok) return ok;
  }
  return {};
}

}  // namespace tarvelin
