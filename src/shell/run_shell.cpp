#include "shell/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "main/app_context.hpp"
#include "main/quit.hpp"
#include "main/setup.hpp"
#include "shell/glib_log.hpp"
#include "shell/gtk_port.hpp"
#include "shell/main_window.hpp"
#include "shell/single_instance.hpp"
#include "shell/tray.hpp"
#include "platform/known_folders.hpp"


namespace tarvelin::shell {
namespace {

constexpr std::string_view kTarget = "Tarvelin::shell";

MainWindow* g_window = nullptr;


void show_window() {
  log::debug(kTarget, "showing the window");
  if (g_window) g_window->show_main();
}
void hide_window() {
  log::debug(kTarget, "hiding the window");
  if (g_window) g_window->hide_main();
}
void quit() {
  // The time of this line is when quitting began; the on-exit work is bounded from here.
  log::debug(kTarget, "quitting");
  quit_launcher();
}

gboolean on_second_instance(gint fd, GIOCondition, gpointer) {
  // The hand-over's arguments and working folder have no effect: the window comes forward.
  if (accept_hand_over(fd)) {
    log::debug(kTarget, "second start handed over");
    show_window();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run_shell(int argc, char** argv) {
  // The facilities in their order: native dialogs (with alert and confirm), process exit, the
  // single instance, the link opener, then the dispatcher for every page call and the setup
  // steps; the window wires the dialogs, the opener and the dispatcher to the page.
  static std::optional<AppContext> context;
  {
    auto built = build_app_context_on_thread();
    if (!built) {
      std::fprintf(stderr, "error while creating the application context: %s\n", built.error().c_str());
      return 101;
    }
    context = std::move(*built);
  }

  HandOver mine;
  for (int i = 0; i < argc; ++i) mine.args.emplace_back(argv[i]);
  std::error_code ec;
  mine.cwd = std::filesystem::current_path(ec).string();
  const InstanceCheck instance = check_single_instance(context->identifier, mine);
  if (instance.handed_over) {
    // This start's own log lines must reach the file before the direct exit.
    log::flush(std::chrono::seconds(2));
    return 0;
  }
  if (!instance.warning.empty()) log::warn(kTarget, cat("single instance not guarded: ", instance.warning));

  forward_glib_logging();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open the display\n");
    log::error(kTarget, "cannot open the display");
    // The launcher leaves at once: keep what start-up logged for whoever looks into why.
    log::flush(std::chrono::seconds(2));
    return 1;
  }

  // The browser profile lives in the local application-data folder, named after the identifier.
  auto local = platform::local_app_data_dir();
  const std::filesystem::path profile_dir = (local ? *local : std::filesystem::path(".")) / context->identifier;
  std::filesystem::create_directories(profile_dir, ec);
  static MainWindow window(*context, profile_dir.string());
  g_window = &window;
  window.open();
  set_shell_port(std::make_shared<GtkShellPort>(window, (profile_dir / "tray").string(),
                                                TrayActions{&show_window, &hide_window, &quit}));
  if (instance.listen_fd >= 0) g_unix_fd_add(instance.listen_fd, G_IO_IN, &on_second_instance, nullptr);

  setup_app();
  gtk_main();
  return window.exit_code();
}

}  // namespace tarvelin::shell
