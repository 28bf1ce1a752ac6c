#pragma once
// The "main" window: a GTK window holding the web view that shows the embedded page, the
// custom scheme that serves it, the bridge's message handler and the native dialogs.
//
// Lives for the whole process and is used on the event-loop (GTK) thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>

#include "main/app_context.hpp"
#include "main/page_calls.hpp"

namespace tarvelin::shell {

class MainWindow final : public page::PageHost {
 public:
  // `profile_dir` holds the web view's persistent browser profile.
  MainWindow(const AppContext& context, const std::string& profile_dir);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates and shows the window and starts loading the page.
  void open();

  GtkWindow* window() const { return GTK_WINDOW(window_); }
  const AppContext& context() const { return context_; }

  // Unminimises, shows, focuses and sends the page a resize event.
  void show_main();
  void minimize_main();
  void maximize_main();
  void hide_main();
  // Runs a script in the page (answers and events of the bridge); errors are ignored.
  void run_script(const std::string& script);
  // Hands an event to the page's listeners.
  void emit_json_text(std::string_view event, std::string_view payload_json);
  // Calls `on_close` when the player closes the window (the window stays until the process ends).
  void attach_close_handler(void (*on_close)());

  // The exit code the event loop ended with (process exit from the page).
  int exit_code() const { return exit_code_; }

  // page::PageHost
  Status window_action(std::string_view action) override;
  Result<nlohmann::json> window_query(std::string_view query) override;
  void deliver_event(std::string_view event, const nlohmann::json& payload) override;
  void open_dialog(const nlohmann::json& options, CommandReply reply) override;
  void message_dialog(std::string_view kind, const nlohmann::json& args, CommandReply reply) override;
  void exit_process(int code) override;
  std::string shell_version() override;

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);

  void serve(WebKitURISchemeRequest* request);
  void receive_call(const std::string& text);
  void answer_call(std::uint64_t id, std::string command, Result<CommandAnswer> answer);

  const AppContext& context_;
  std::string profile_dir_;
  std::string token_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  page::EventListeners listeners_;
  void (*on_close_)() = nullptr;
  // The last clicked link or submitted form the policy admitted (see on_decide_policy).
  std::string admitted_navigation_;
  bool first_answer_logged_ = false;
  int exit_code_ = 0;
};

}  // namespace tarvelin::shell
