/*
 * Connects the command registry with the modules that own the command bodies, by running each
 * module's registration function in turn, at most once to completion per process.
 */
#include "main/command_bodies.hpp"

#include <mutex>

#include "launcher/live_commands.hpp"
#include "launcher/news.hpp"
#include "launcher/news_editor.hpp"
#include "launcher/notice.hpp"
#include "launcher/top.hpp"
#include "main/command_table.hpp"
#include "main/inline_commands.hpp"
#include "main/launch.hpp"
#include "main/settings_commands.hpp"
#include "main/update.hpp"
#include "minecraft/game_file_commands.hpp"
#include "minecraft/gate_commands.hpp"
#include "minecraft/relocate_command.hpp"
#include "minecraft/whitelist.hpp"
#include "twitch/status.hpp"

namespace tarvelin {

void install_command_bodies() {
  // Threads that arrive together wait until the first has finished, so none returns with a
  // half-filled registry. If a registration throws, the flag stays unset and the next call starts
  // again from the first one.
  static std::once_flag once;
  std::call_once(once, [] {
    // One line per subsystem, each registering its own commands.
    register_inline_commands();
    register_settings_commands();
    register_live_commands();
    register_update_commands();
    register_launch_commands();
    minecraft::register_game_file_commands();
    minecraft::register_relocate_command();
    register_news_commands();
    register_news_editor_commands();
    register_notice_commands();
    register_top_commands();
    twitch::register_broadcast_commands();
    minecraft::register_gate_commands();
    minecraft::register_whitelist_commands();
  });
}

}  // namespace tarvelin
