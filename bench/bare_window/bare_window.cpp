// The floor the launcher's window is measured against: a bare GTK 3 window with a WebKitGTK
// view showing a one-line page. The page posts one script message as it loads; the window
// answers it through the page (as the launcher answers a page call) and prints
// "first script message answered after N ms" (since the process started), then idles until
// it is killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "shell/process_clock.hpp"

namespace {

constexpr const char* kPage =
    "<!doctype html><html><body><p>Bare window</p><script>"
    "window.webkit.messageHandlers.bench.postMessage('ready');"
    "</script></body></html>";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  static bool answered = false;
  const char* answer = "document.body.dataset.answered = '1';";
  webkit_web_view_evaluate_javascript(view, answer, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (answered) return;
  answered = true;
  std::printf("first script message answered after %lld ms\n",
              static_cast<long long>(tarvelin::shell::milliseconds_since_process_start()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
