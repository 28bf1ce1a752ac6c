/*
 * Installs a GLib log writer that picks the domain and the text out of each structured record and
 * passes them to the launcher's log if its filter admits them.
 */
#include "shell/glib_log.hpp"

#include <glib.h>

#include <string>

#include "core/log.hpp"

namespace tarvelin::shell {
namespace {

// Tests the gravest bits first, since one record may carry several flags.
log::Level level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

GLogWriterOutput writer(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  std::string domain = "glib";
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    const auto* value = static_cast<const char*>(fields[i].value);
    if (!value) continue;
    // A negative length marks NUL-terminated text; otherwise the value need not end in a NUL.
    const std::size_t length = fields[i].length < 0 ? std::char_traits<char>::length(value)
                                                    : static_cast<std::size_t>(fields[i].length);
    if (key == "GLIB_DOMAIN") domain.assign(value, length);
    else if (key == "MESSAGE") message.assign(value, length);
  }
  const log::Level level = level_of(flags);
  if (log::enabled(level, domain)) log::forward(level, domain, message);
  // Filtered records count as handled too, so GLib writes none itself.
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void forward_glib_logging() { g_log_set_writer_func(&writer, nullptr, nullptr); }

}  // namespace tarvelin::shell
