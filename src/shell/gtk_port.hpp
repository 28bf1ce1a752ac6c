#pragma once
// The launcher's ShellPort over the GTK window: every call may come from any thread and is
// posted to the event-loop thread.
#include <string>

#include "main/shell_port.hpp"
#include "shell/tray.hpp"

namespace tarvelin::shell {

class MainWindow;

class GtkShellPort final : public ShellPort {
 public:
  // The tray's icon is written into `tray_dir`; its menu and the close button use `actions`.
  GtkShellPort(MainWindow& window, std::string tray_dir, TrayActions actions)
      : window_(window), tray_dir_(std::move(tray_dir)), actions_(actions) {}
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void emit_text(std::string_view event, std::string_view json_text) override;
  void show_main_window() override;
  void minimize_main_window() override;
  void maximize_main_window() override;
  void post_to_ui(std::function<void()> work) override;
  Status build_tray_icon() override;
  void attach_close_handler() override;

  // Posts `work` to the GTK main loop.
  static void post(std::function<void()> work);

 private:
  MainWindow& window_;
  std::string tray_dir_;
  TrayActions actions_;
};

}  // namespace tarvelin::shell
