#pragma once
// Test plumbing of the web view's network: when the settings file names a loopback CONNECT
// forwarder (`web_proxy`), the web view's traffic goes through it, and the server
// certificate it names (`web_certificate_file`) is accepted for exactly the host names of the
// `connect_to` entries; every other certificate is checked as always. A forwarder that is not
// on a loopback address is not used. A release build does neither.
//
// Called on the event-loop thread while the window is made, before the first load.
#include <webkit2/webkit2.h>

#include "core/build_settings.hpp"

namespace tarvelin::shell {

void apply_test_network(WebKitWebsiteDataManager* data, WebKitWebContext* web, const BuildSettings& settings);

}  // namespace tarvelin::shell
