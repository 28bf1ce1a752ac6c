/*
 * Builds the GTK window with its WebKit view and carries calls and events between the page and the
 * launcher. Page documents come through a custom scheme; a call arrives as a script message, is
 * checked against the token, routed, and answered by a script run in the page. Answers may come
 * from other threads and are posted to the event-loop thread first. Events travel through a
 * listener table that is emptied when a new document commits. The window must be opened before it
 * can be shown, queried or sent scripts, and two navigation handlers together hold its main frame
 * on the page origin.
 */
#include "shell/main_window.hpp"

#include <libsoup/soup.h>
#include <sys/random.h>

#include <cstdio>
#include <memory>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "main/dispatcher.hpp"
#include "main/page_acl.hpp"
#include "platform/opener.hpp"
#include "shell/bridge_script.hpp"
#include "shell/dev_page.hpp"
#include "shell/file_patterns.hpp"
#include "shell/process_clock.hpp"
#include "shell/rendering.hpp"
#include "shell/test_network.hpp"

namespace tarvelin::shell {
namespace {

using nlohmann::json;
constexpr std::string_view kTarget = "Tarvelin::shell";

// Writes 16 random bytes as two hex digits each, so a token is 32 characters long and needs no
// escaping in a script.
std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so each round asks for the rest behind the part
  // already filled; a call interrupted by a signal adds nothing and is repeated.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) {
    // Two digits and the NUL that snprintf adds.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

// The path part of a page-origin address ("tarvelin://localhost/a/b?x" -> "/a/b"), or nothing
// for any other address.
std::optional<std::string> page_path(std::string_view uri) {
  const std::string origin(kPageOrigin);
  if (!uri.starts_with(origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  // Without a query or fragment the search gives npos and the whole rest is kept; "?x" leaves
  // nothing, which becomes "/".
  rest = rest.substr(0, rest.find_first_of("?#"));
  return std::string(rest.empty() ? "/" : rest);
}

// Null, which WebKit gives for a view that has loaded nothing, counts as no page address.
bool is_page_uri(const char* uri) { return uri && page_path(uri).has_value(); }

// Ends a scheme request with an error in place of a document. WebKit does not take the error over,
// so it is freed here.
void finish_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(g_quark_from_static_string("tarvelin-page"), 1, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// A drag that brings files from another program (a file manager); drags inside the page have
// a source widget of this process.
bool brings_files(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  const GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
  for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next) {
    // Atoms are interned: equal names are the same pointer, so no text needs comparing.
    if (GDK_POINTER_TO_ATOM(it->data) == uris) return true;
  }
  return false;
}

// The shell handles dropped files itself: a file drag never reaches the web view, so the page
// neither gets it nor has the web view open the file in place of the page.
gboolean take_file_drag(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!brings_files(context)) return FALSE;
  // The copy status tells the source program that a drop is accepted here, so the release arrives
  // as a drop at take_file_drop. FALSE above leaves a drag without files to the web view's own
  // handling.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean take_file_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!brings_files(context)) return FALSE;
  log::debug(kTarget, "a dropped file was kept from the page");
  // Success without deletion: the source program sees its drag completed and keeps its files.
  gtk_drag_finish(context, TRUE, FALSE, time);
  return TRUE;
}

// This signal has no return value with which a handler could claim it, so the emission is stopped
// by name. Otherwise the web view would be told of the end of a drag whose motion it never saw.
void keep_file_drag_out(GtkWidget* view, GdkDragContext* context, guint, gpointer) {
  if (brings_files(context)) g_signal_stop_emission_by_name(view, "drag-leave");
}

// Calls `reply` once with the dialog's answer, then frees itself.
struct PendingReply {
  CommandReply reply;
  // open_dialog stores here whether folders are chosen, message_dialog whether the box asks a
  // question.
  bool directory = false;
  bool multiple = false;
};

}  // namespace

// Creates no widgets; those come with open. The token is drawn once, so the script injected into a
// reloaded page still carries the one receive_call expects.
MainWindow::MainWindow(const AppContext& context, const std::string& profile_dir)
    : context_(context), profile_dir_(profile_dir), token_(random_token()) {}

// The order matters: the scheme handler, the user script and the message handler must be in place
// before the view loads its first address, because that load is answered by serve and its first
// scripts already expect the bridge.
void MainWindow::open() {
  const auto& config = context_.main_window;
  // A fixed dark theme: the window does not follow the system's.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  // GTK reads only the fields named by the two hint flags, so the others may stay zero.
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  limits.max_width = config.max_width;
  limits.max_height = config.max_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), config.skip_taskbar);
  // The pixbuf uses the icon's bytes in place and has no function to free them, so
  // context_.icon_rgba must outlive it. A row is four channels of one byte for each pixel: an icon
  // 32 pixels wide has rows of 128 bytes.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(context_.icon_rgba.data()),
                                             GDK_COLORSPACE_RGB, TRUE, 8, context_.icon_size, context_.icon_size,
                                             context_.icon_size * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(window_), icon);
  gtk_window_set_default_icon(icon);
  // The window and the default icon hold references of their own, so only ours is dropped.
  g_object_unref(icon);

  // The browser profile persists in the application's local data folder, so the page's
  // local storage survives restarts.
  const std::string cache_dir = profile_dir_ + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", profile_dir_.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // The embedded shop must keep its session cookie. The cookie manager has one policy for
  // every site; the narrowest of its three, no third-party cookies, already lets the shop's
  // frame keep and send its own (the shell's probe page and the real window's shop form show
  // it), so accepting every third party's cookies is not needed.
  webkit_cookie_manager_set_accept_policy(webkit_website_data_manager_get_cookie_manager(data),
                                          WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  apply_test_network(data, web, build_settings());
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  const std::string scheme(kPageScheme);
  // A custom scheme by default counts neither as secure nor as open to CORS requests, the mode in
  // which module scripts are fetched, so both marks are set before the first load.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // `this` is passed bare, here and to the signals below, so this object must outlive the web
  // context and the view.
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), &MainWindow::on_scheme_request, this, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allowed = cat(kPageOrigin, "/*");
  const char* allow_list[] = {allowed.c_str(), nullptr};
  const std::string source = bridge_script(token_);
  // Two limits act together: only the top frame, and only addresses under the page origin. A
  // framed page such as the shop therefore gets neither the bridge nor the token.
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string handler(kBridgeHandler);
  // The detail after "::" narrows the signal to this one handler name. It is connected before the
  // handler is registered, so no message can arrive unheard.
  g_signal_connect(content, ("script-message-received::" + handler).c_str(),
                   G_CALLBACK(&MainWindow::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, handler.c_str());

  // Both properties can be set only while the view is being created. The view then holds its own
  // references, which is why ours are dropped right after.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(web);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // No script reads or writes the clipboard on its own: the shop's frame would read it too. The
  // page's copy buttons write through the clipboard API inside the player's click.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  choose_rendering(settings, rendering_devices());

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&MainWindow::on_script_dialog), this);
  // The three belong together: GTK sends drag-leave when the pointer goes out and also just before
  // a drop, so leaving one out would let the web view see part of a file drag.
  if (config.file_drop) {
    g_signal_connect(view_, "drag-motion", G_CALLBACK(&take_file_drag), nullptr);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(&take_file_drop), nullptr);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(&keep_file_drag_out), nullptr);
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
#ifndef NDEBUG
  if (!context_.dev_server.empty()) {
    log::warn(kTarget, cat("the page comes from the development server ", context_.dev_server,
                           " under the development policy"));
  }
#endif
  // Loading starts only now that the handlers are connected, so the first navigation already
  // passes on_decide_policy and on_load_changed.
  webkit_web_view_load_uri(view_, cat(kPageOrigin, "/", config.page).c_str());
  if (config.visible) gtk_widget_show_all(window_);
  if (config.focused) gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<MainWindow*>(self)->serve(request);
}

// Answers one page request from the embedded assets: page_path strips the origin, query and
// fragment, and serve_asset gives the body, type and policy for what remains. Each way out must
// finish the request, or the page would wait for it without end.
void MainWindow::serve(WebKitURISchemeRequest* request) {
#ifndef NDEBUG
  if (!context_.dev_server.empty()) return serve_from_dev_server(request, context_);
#endif
  auto path = page_path(webkit_uri_scheme_request_get_uri(request));
  if (!path) return finish_error(request, "not a page address");
  auto answer = assets::serve_asset(*context_.assets, *path, context_.release_policy);
  if (!answer) {
    log::error(kTarget, cat("page request ", *path, ": ", answer.error()));
    return finish_error(request, answer.error());
  }
  log::debug(kTarget, cat("page request ", *path, " answered with ", answer->key));
  // The string moves to the heap because WebKit may read the stream after this method has
  // returned. The GBytes points into it and deletes it with its last reference, so a large asset
  // is not copied.
  auto* body = new std::string(std::move(answer->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
  if (!answer->content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", answer->content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // WebKit keeps what it still needs by references of its own; the body lives on until the stream
  // lets go of it.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The bridge posts JSON text, so a value that is not a string is dropped unanswered. The converted
// text is a copy that has to be released with g_free; the result itself belongs to the signal.
void MainWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  g_free(text);
  static_cast<MainWindow*>(self)->receive_call(message);
}

// Turns one posted text into a command and arranges its answer. Text with no unsigned id, no
// string command or a wrong token is dropped in silence, so nothing tells the sender why.
void MainWindow::receive_call(const std::string& text) {
  // With exceptions turned off a parse error gives a discarded value, for which is_object is
  // false.
  auto message = json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned() ||
      !message.contains("cmd") || !message["cmd"].is_string()) {
    return;
  }
  // Only the bridge script knows the token; it is injected into the page origin's top frame only.
  if (!message.contains("token") || message["token"] != token_) return;
  const std::uint64_t id = message["id"].get<std::uint64_t>();
  std::string command = message["cmd"].get<std::string>();
  json args = message.contains("args") ? message["args"] : json::object();
  // Whether the caller is the page is judged by the address the view has now, not by anything the
  // message says.
  const page::Caller caller{context_.main_window.label, is_page_uri(webkit_web_view_get_uri(view_))};
  page::CommandRouter commands = [](std::string_view name, const json& a, CommandReply reply) {
    dispatch_command(name, a, std::move(reply));
  };
  // The reply holds copies of the id and the command, because it may be called long after this
  // method has returned; the window must still exist then.
  page::handle_page_call(command, args, caller, *this, listeners_, commands,
                         [this, id, command](Result<CommandAnswer> answer) mutable {
                           answer_call(id, std::move(command), std::move(answer));
                         });
}

void MainWindow::answer_call(std::uint64_t id, std::string command, Result<CommandAnswer> answer) {
  // Answers may come from any thread; the page is only touched on the event-loop thread.
  struct Job {
    MainWindow* self;
    std::uint64_t id;
    std::string command;
    Result<CommandAnswer> answer;
  };
  // The job carries all that the later callback needs. GLib calls the delete function when the
  // source goes away, after the callback or if the source is removed before it ran, so the job is
  // freed once either way.
  auto* job = new Job{this, id, std::move(command), std::move(answer)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer raw) -> gboolean {
        auto* j = static_cast<Job*>(raw);
        j->self->run_script(page::settle_script(j->id, j->answer));
        // Logged once for the window's life, not once for each document. The flag needs no lock,
        // being read and set here on the event-loop thread.
        if (!j->self->first_answer_logged_) {
          j->self->first_answer_logged_ = true;
          log::debug(kTarget, cat("first page call answered: ", j->command, " after ",
                                  milliseconds_since_process_start(), " ms"));
        }
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer raw) { delete static_cast<Job*>(raw); });
}

// Does nothing while there is no view, so an event sent that early is lost rather than queued. No
// completion callback is given, so the script's result and its exceptions are not reported back.
void MainWindow::run_script(const std::string& script) {
  if (!view_ || script.empty()) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Expects finished JSON text and does not check it. Must run on the event-loop thread, since it
// reads listeners_ without a lock while receive_call and on_load_changed use the same table there.
void MainWindow::emit_json_text(std::string_view event, std::string_view payload_json) {
  run_script(page::delivery_script(listeners_, event, payload_json));
}

void MainWindow::deliver_event(std::string_view event, const json& payload) {
  // Bytes that are not valid UTF-8 become replacement characters; a plain dump would throw on
  // them.
  emit_json_text(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Rules are tried in order and the first that fits decides; an address that none admits is refused
// at the end. TRUE tells WebKit that the decision was made here, FALSE leaves it to the default.
gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  // Response decisions are of another class, for which the cast below would not hold.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri ? uri : "";
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  // Alt or Super switches off opening in the default handler: a new window is then just ignored,
  // and a clicked link goes on to the later rules.
  const bool alt_or_super = modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK);
  const bool primary = webkit_navigation_action_get_mouse_button(action) == 1;
  const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A link with target "_blank" (or a window the page opens) goes to the default handler.
    if (!alt_or_super && page::opens_externally(address)) (void)platform::open_with_default_handler(address);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Unlike a new window, a link that opens_externally turns down is not dropped here but falls
  // through to the rules below.
  if (link && primary && !alt_or_super && (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) &&
      page::opens_externally(address)) {
    (void)platform::open_with_default_handler(address);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A null address fails here and is empty text for the later rules, so it ends in the refusal.
  if (is_page_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Loads that no click or form starts are how the page's frames get their documents (the
  // policy admits https: frames); the main frame is held on the page origin by on_load_changed.
  // A click or a form that would leave the page origin is refused: links leave through the
  // default handler only as above.
  const auto kind = webkit_navigation_action_get_navigation_type(action);
  const bool frame_load = kind == WEBKIT_NAVIGATION_TYPE_OTHER;
  if (frame_load && (address.starts_with("https:") || address.starts_with("about:") ||
                     address.starts_with("data:") || address.starts_with("blob:"))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Except https: links and forms, because the decision does not say which frame navigates
  // and a framed page (the shop) must follow its links and post its forms. The frames'
  // sandbox has no top navigation, and a main-frame one is stopped as soon as it starts
  // (on_load_changed), so the window keeps the page.
  const bool clicked_or_posted = link || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                                 kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
  if (clicked_or_posted && address.starts_with("https:")) {
    // Kept so that on_load_changed can recognize the click if it turns out to move the main frame.
    // Only the latest address is held, and a frame's own load leaves it standing, since that
    // signal reports the main frame alone.
    static_cast<MainWindow*>(self)->admitted_navigation_ = address;
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A plain click on an http: link ends here, for example, as does a script's load of a file:
  // address.
  log::warn(kTarget, cat("navigation refused: ", address));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// This signal concerns the main frame only, so a load that starts at a foreign address means the
// window itself is leaving. An admitted click is merely stopped, which keeps the page and its
// state; any other departure is answered by loading the page anew.
void MainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  // Null for the later load events, which keeps them out of the first branch.
  const char* started = event == WEBKIT_LOAD_STARTED ? webkit_web_view_get_uri(view) : nullptr;
  if (started && !is_page_uri(started) && !me->admitted_navigation_.empty() &&
      me->admitted_navigation_ == started) {
    // An admitted link or form of the page itself: stopped before it leaves, the page stays.
    me->admitted_navigation_.clear();
    log::warn(kTarget, cat("navigation refused: ", started));
    webkit_web_view_stop_loading(view);
    return;
  }
  if (event == WEBKIT_LOAD_STARTED && !is_page_uri(webkit_web_view_get_uri(view))) {
    // The window never leaves the page origin: a script that sends the main frame elsewhere
    // gets the page document back.
    log::warn(kTarget, cat("navigation away from the page refused: ", webkit_web_view_get_uri(view)));
    // The new load takes the place of the foreign one. Its own start has a page address, so it
    // does not come back to this branch.
    webkit_web_view_load_uri(view, cat(kPageOrigin, "/", me->context_.main_window.page).c_str());
    return;
  }
  // Waiting for the commit, not the start, keeps the present page's listeners when a load is
  // stopped above.
  if (event == WEBKIT_LOAD_COMMITTED) me->listeners_.clear();  // a new document listens anew
}

// Shows the page's alert and confirm boxes as GTK dialogs; the other kinds are left to WebKit.
// gtk_dialog_run spins a nested main loop, so posted work and other signals can run in here before
// the user has answered.
gboolean MainWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  // The "%s" format keeps percent signs in the page's text from being read as format marks.
  GtkWidget* box = gtk_message_dialog_new(me->window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                          alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), me->context_.main_window.title.c_str());
  const gint response = gtk_dialog_run(GTK_DIALOG(box));
  // An alert has no answer to set. Closing the box without a button counts as not confirmed.
  if (!alert) webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  gtk_widget_destroy(box);
  return TRUE;
}

// Without the TRUE, GTK would go on to destroy the window, and window_ would point to a dead
// widget.
gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  if (me->on_close_) me->on_close_();
  return TRUE;  // the window stays until the process exits
}

// Needs the window from open, because the signal is connected only at the first call. A later call
// just replaces the function, so one close never runs two handlers.
void MainWindow::attach_close_handler(void (*on_close)()) {
  const bool first = on_close_ == nullptr;
  on_close_ = on_close;
  if (first && window_) g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
}

void MainWindow::show_main() {
  if (!window_) return;
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
  // Showing a window at its old size need not raise a resize event, so one is sent for page code
  // that measures itself on it.
  run_script("window.dispatchEvent(new Event('resize'));");
}

// Like maximize_main and hide_main, does nothing while there is no window.
void MainWindow::minimize_main() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}

void MainWindow::maximize_main() {
  if (window_) gtk_window_maximize(GTK_WINDOW(window_));
}

void MainWindow::hide_main() {
  if (window_) gtk_widget_hide(window_);
}

// Success means the request was made, not that it has taken effect: the window manager carries out
// minimizing, maximizing and focusing later and may decline. "close" raises delete-event like the
// title bar's button, so with a close handler attached it ends in on_delete.
Status MainWindow::window_action(std::string_view action) {
  if (!window_) return fail("window not found");
  GtkWindow* w = GTK_WINDOW(window_);
  log::debug(kTarget, cat("the page asked the window to ", action));
  if (action == "show") gtk_widget_show(window_);
  else if (action == "hide") gtk_widget_hide(window_);
  else if (action == "minimize") gtk_window_iconify(w);
  else if (action == "maximize") gtk_window_maximize(w);
  else if (action == "unmaximize") gtk_window_unmaximize(w);
  else if (action == "toggle_maximize") gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
  else if (action == "set_focus") gtk_window_present(w);
  else if (action == "close") gtk_window_close(w);
  else return fail(cat("window ", action, " is not supported"));
  return {};
}

Result<json> MainWindow::window_query(std::string_view query) {
  if (!window_) return fail("window not found");
  GtkWindow* w = GTK_WINDOW(window_);
  // The GDK window exists only once the widget is realized; until then the state is empty, and the
  // minimized and fullscreen queries answer false.
  GdkWindow* gdk = gtk_widget_get_window(window_);
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  if (query == "is_maximized") return json(static_cast<bool>(gtk_window_is_maximized(w)));
  if (query == "is_minimized") return json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (query == "is_fullscreen") return json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (query == "is_visible") return json(static_cast<bool>(gtk_widget_get_visible(window_)));
  if (query == "is_focused") return json(static_cast<bool>(gtk_window_is_active(w)));
  if (query == "is_decorated") return json(static_cast<bool>(gtk_window_get_decorated(w)));
  if (query == "is_resizable") return json(static_cast<bool>(gtk_window_get_resizable(w)));
  if (query == "is_maximizable" || query == "is_minimizable" || query == "is_closable" || query == "is_enabled") {
    return json(true);
  }
  if (query == "is_always_on_top") return json(false);
  if (query == "title") return json(std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
  // Fixed, to agree with the dark theme that open asks for whatever the system uses.
  if (query == "theme") return json("dark");
  if (query == "scale_factor") return json(gtk_widget_get_scale_factor(window_));
  if (query == "inner_size" || query == "outer_size") {
    int width = 0, height = 0;
    // GTK counts in logical pixels, the answer in device pixels: 1000 by 600 at scale 2 gives 2000
    // by 1200. The inner and outer size are the same figure.
    gtk_window_get_size(w, &width, &height);
    const int scale = gtk_widget_get_scale_factor(window_);
    return json{{"width", width * scale}, {"height", height * scale}};
  }
  if (query == "inner_position" || query == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    return json{{"x", x}, {"y", y}};
  }
  return fail(cat("window ", query, " is not supported"));
}

// Returns as soon as the chooser is shown; the reply comes from the response handler. A cancelled
// dialog answers null, a single choice the path as text, a multiple choice an array even when it
// holds one path.
void MainWindow::open_dialog(const json& options, CommandReply reply) {
  const bool directory = options.is_object() && options.value("directory", false);
  const bool multiple = options.is_object() && options.value("multiple", false);
  const std::string title = options.is_object() && options.contains("title") && options["title"].is_string()
                                ? options["title"].get<std::string>()
                                : "";
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), window(),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, multiple);
  if (options.is_object() && options.contains("defaultPath") && options["defaultPath"].is_string()) {
    gtk_file_chooser_set_current_folder(fc, options["defaultPath"].get<std::string>().c_str());
  }
  if (options.is_object() && options.contains("filters") && options["filters"].is_array()) {
    for (const auto& f : options["filters"]) {
      // An entry without a list of extensions is passed over, since a filter with no patterns
      // would match no file.
      if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      if (f.contains("name") && f["name"].is_string()) gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
      for (const auto& ext : f["extensions"]) {
        // Extensions are expected without their dot, which the pattern adds: "png" becomes
        // "*.[pP][nN][gG]".
        if (ext.is_string()) gtk_file_filter_add_pattern(filter, any_case_extension_pattern(ext.get<std::string>()).c_str());
      }
      gtk_file_chooser_add_filter(fc, filter);  // takes the filter
    }
  }
  // Ownership passes to the response handler, whose unique_ptr frees the record after the one
  // reply. The chooser has no parent that owns it, so the reference from its creation keeps it
  // alive until that handler drops it.
  auto* pending = new PendingReply{std::move(reply), directory, multiple};
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer raw) {
                     std::unique_ptr<PendingReply> p(static_cast<PendingReply*>(raw));
                     json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       json list = json::array();
                       for (GSList* it = files; it; it = it->next) {
                         list.push_back(std::string(static_cast<char*>(it->data)));
                       }
                       g_slist_free_full(files, g_free);
                       // GTK leaves out files that have no local path, so the list can be empty
                       // even after the user accepted: a multiple choice then answers an empty
                       // array, a single one null.
                       if (p->multiple) answer = list;
                       else if (!list.empty()) answer = list[0];
                     }
                     p->reply(answer);
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// The kind "message" shows an OK box that answers null; "ask" offers yes and no, and any other
// kind OK and Cancel, both answering true or false. Unlike on_script_dialog it starts no nested
// loop: it returns at once and replies on the response.
void MainWindow::message_dialog(std::string_view kind, const json& args, CommandReply reply) {
  const std::string text = args.is_object() && args.contains("message") && args["message"].is_string()
                               ? args["message"].get<std::string>()
                               : "";
  const bool question = kind != "message";
  GtkWidget* box = gtk_message_dialog_new(window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          question ? (kind == "ask" ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL)
                                                   : GTK_BUTTONS_OK,
                                          "%s", text.c_str());
  if (args.is_object() && args.contains("title") && args["title"].is_string()) {
    gtk_window_set_title(GTK_WINDOW(box), args["title"].get<std::string>().c_str());
  }
  auto* pending = new PendingReply{std::move(reply), question, false};
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer raw) {
                     std::unique_ptr<PendingReply> p(static_cast<PendingReply*>(raw));
                     // Closing the box without a button gives neither response, so a question is
                     // then answered false.
                     const bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                     p->reply(p->directory ? json(yes) : json(nullptr));
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   pending);
  gtk_widget_show(box);
}

// Only asks the main loop to stop: the running handler still finishes, and the code waits in
// exit_code_ until gtk_main has returned.
void MainWindow::exit_process(int code) {
  exit_code_ = code;
  gtk_main_quit();
}

// Asks the loaded WebKitGTK library through its functions, so the answer is the version in use,
// not the one of the headers compiled against.
std::string MainWindow::shell_version() {
  return cat(webkit_get_major_version(), ".", webkit_get_minor_version(), ".", webkit_get_micro_version());
}

}  // namespace tarvelin::shell
