#pragma once
// The development mode of the window's page (debug builds only, see main/dev_server.hpp): a
// request of the page origin is fetched from the page's development server on this machine and
// answered under the page origin, an HTML answer with the development policy as its
// Content-Security-Policy header. WebKitGTK cannot add a header to a page it loads from
// another origin itself, and under the page origin the bridge, the permission checks and the
// navigation guard stay those of the embedded page.
//
// Used on the event-loop thread; the fetch runs on its main context and finishes the request
// there.
#ifndef NDEBUG
#include <webkit2/webkit2.h>

#include "main/app_context.hpp"

namespace tarvelin::shell {

void serve_from_dev_server(WebKitURISchemeRequest* request, const AppContext& context);

}  // namespace tarvelin::shell
#endif
