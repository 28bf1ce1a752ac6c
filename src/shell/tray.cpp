#include "shell/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "shell/main_window.hpp"

namespace tarvelin::shell {
namespace {

constexpr std::string_view kTarget = "Tarvelin::shell";

TrayActions g_actions{};

// Status-notifier icons need a host on the session bus; without one nothing would show.
Status require_tray_host() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error ? error->message : "no session bus";
    g_clear_error(&error);
    return fail(cat("нет области уведомлений (", text, ")"));
  }
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, &error);
  g_object_unref(bus);
  if (!owner) {
    g_clear_error(&error);
    return fail("нет области уведомлений");
  }
  g_variant_unref(owner);
  return {};
}

GtkWidget* item(const char* label, void (*action)()) {
  GtkWidget* w = gtk_menu_item_new_with_label(label);
  g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer a) { reinterpret_cast<void (*)()>(a)(); }),
                   reinterpret_cast<gpointer>(action));
  gtk_widget_show(w);
  return w;
}

AppIndicator* make_indicator(GtkWidget* menu, GtkWidget* open, const std::string& icon_dir) {
  AppIndicator* indicator =
      app_indicator_new_with_path("tarvelin", "tarvelin-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                  icon_dir.c_str());
  app_indicator_set_title(indicator, "Tarvelin");
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // Status-notifier hosts hand the icon's own click to the menu; the middle click (secondary
  // activation) opens the window, as a left click does elsewhere.
  app_indicator_set_secondary_activate_target(indicator, open);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return indicator;
}

// The indicator library watches the host's name and fetches its bus connection as two
// separate asynchronous steps; when the name's answer comes first (a busy start-up), it asks
// for the host with no connection yet (a critical "G_IS_DBUS_CONNECTION"), never registers
// and never tries again. An indicator still not connected after a few seconds is made anew.
constexpr guint kConnectCheckSeconds = 3;
constexpr int kMaxRemakes = 5;

struct Tray {
  GtkWidget* menu = nullptr;
  GtkWidget* open = nullptr;
  std::string icon_dir;
  AppIndicator* indicator = nullptr;
  int remakes = 0;
};
Tray g_tray;

gboolean remake_unconnected_indicator(gpointer) {
  gboolean connected = FALSE;
  g_object_get(g_tray.indicator, "connected", &connected, nullptr);
  if (connected) return G_SOURCE_REMOVE;
  if (g_tray.remakes++ >= kMaxRemakes) {
    log::warn(kTarget, "[Tray] Значок в трее не зарегистрирован в области уведомлений");
    return G_SOURCE_REMOVE;
  }
  log::debug(kTarget, "the tray item has not reached the tray host: made anew");
  // The stale one still has its objects on the bus (its pending callbacks hold references):
  // disposing it takes them off, so the new one can put its own at the same paths.
  g_object_run_dispose(G_OBJECT(g_tray.indicator));
  g_object_unref(g_tray.indicator);
  g_tray.indicator = make_indicator(g_tray.menu, g_tray.open, g_tray.icon_dir);
  return G_SOURCE_CONTINUE;
}

}  // namespace

Status build_tray_icon(const MainWindow& window, const std::string& icon_dir, TrayActions actions) {
  g_actions = actions;
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* open = item("Открыть лаунчер", g_actions.show);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item("Свернуть в трей", g_actions.hide));
  GtkWidget* separator = gtk_separator_menu_item_new();
  gtk_widget_show(separator);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), separator);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item("Выйти", g_actions.quit));

  const auto& context = window.context();
  if (context.icon_rgba.empty()) {
    g_object_ref_sink(menu);
    g_object_unref(menu);
    return fail("нет иконки приложения");
  }
  if (auto host = require_tray_host(); !host) {
    g_object_ref_sink(menu);
    g_object_unref(menu);
    return host;
  }
  std::error_code ec;
  std::filesystem::create_directories(icon_dir, ec);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(context.icon_rgba.data()),
                                               GDK_COLORSPACE_RGB, TRUE, 8, context.icon_size, context.icon_size,
                                               context.icon_size * 4, nullptr, nullptr);
  const std::string icon_file = icon_dir + "/tarvelin-tray.png";
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, icon_file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error ? error->message : "png";
    g_clear_error(&error);
    g_object_ref_sink(menu);
    g_object_unref(menu);
    return fail(cat("нет иконки приложения: ", text));
  }
  // The menu and its items live for the rest of the process, whichever indicator shows them.
  g_object_ref_sink(menu);
  g_tray = {menu, open, icon_dir, make_indicator(menu, open, icon_dir), 0};
  g_timeout_add_seconds(kConnectCheckSeconds, &remake_unconnected_indicator, nullptr);
  return {};
}

}  // namespace tarvelin::shell
