#include "shell/gtk_port.hpp"

#include <glib.h>

#include "shell/main_window.hpp"

namespace tarvelin::shell {

void GtkShellPort::post(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer raw) -> gboolean {
        (*static_cast<std::function<void()>*>(raw))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer raw) { delete static_cast<std::function<void()>*>(raw); });
}

void GtkShellPort::emit(std::string_view event, const nlohmann::json& payload) {
  // Written on the caller's thread, so the payload need not outlive the call.
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  post([&window = window_, name = std::string(event), text = std::move(text)] { window.emit_json_text(name, text); });
}

void GtkShellPort::emit_text(std::string_view event, std::string_view json_text) {
  // Delivered as written: member order and number forms are the emitter's.
  post([&window = window_, name = std::string(event), text = std::string(json_text)] { window.emit_json_text(name, text); });
}

void GtkShellPort::show_main_window() {
  post([&window = window_] { window.show_main(); });
}

void GtkShellPort::minimize_main_window() {
  post([&window = window_] { window.minimize_main(); });
}

void GtkShellPort::maximize_main_window() {
  post([&window = window_] { window.maximize_main(); });
}

void GtkShellPort::post_to_ui(std::function<void()> work) { post(std::move(work)); }

// Both run on the event-loop thread (the setup hook's), so they touch GTK directly.
Status GtkShellPort::build_tray_icon() { return shell::build_tray_icon(window_, tray_dir_, actions_); }

void GtkShellPort::attach_close_handler() { window_.attach_close_handler(actions_.quit); }

}  // namespace tarvelin::shell
