#pragma once
// The launcher's ShellPort over the GTK window: every call may come from any thread and is
// posted to the event-loop thread.
#include "main/shell_port.hpp"

namespace tarvelin::shell {

class MainWindow;

class GtkShellPort final : public ShellPort {
 public:
  explicit GtkShellPort(MainWindow& window) : window_(window) {}
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void emit_text(std::string_view event, std::string_view json_text) override;
  void show_main_window() override;
  void minimize_main_window() override;
  void maximize_main_window() override;
  void post_to_ui(std::function<void()> work) override;

  // Posts `work` to the GTK main loop.
  static void post(std::function<void()> work);

 private:
  MainWindow& window_;
};

}  // namespace tarvelin::shell
