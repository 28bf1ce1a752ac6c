#pragma once
// Forwards the records of GLib, GTK and WebKit into the launcher's log, each under its own
// log domain as the target, through the log's filter.

namespace tarvelin::shell {

void forward_glib_logging();

}  // namespace tarvelin::shell
