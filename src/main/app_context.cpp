/*
 * Fills one context value from compile-time constants and embedded data, and refuses to hand it
 * over if the icon has the wrong size or the page has no main document. The threaded variant runs
 * the same builder elsewhere and turns an exception, a thread that did not start or a missing
 * result into an ordinary failure.
 */
#include "main/app_context.hpp"

#include <cstdlib>
#include <exception>
#include <optional>

#include "core/build_settings.hpp"
#include "core/strings.hpp"
#include "main/dev_server.hpp"
#include "main/page_policy.hpp"
#include "platform/files.hpp"

namespace tarvelin {

// The window icon decoded from icons/32x32.png at build time (generated with the asset table).
std::string_view embedded_window_icon();

Result<AppContext> build_app_context() {
  AppContext context;
  context.product_name = std::string(kProductName);
  context.version_text = std::string(kLauncherVersion);
  context.version = parse_version(kLauncherVersion);
  context.identifier = std::string(kAppIdentifier);
  context.icon_rgba = std::string(embedded_window_icon());
  // Four bytes per pixel: 32 * 32 * 4 = 4096. The message spells out 4096 itself, so it must
  // change together with `icon_size`.
  if (context.icon_rgba.size() != static_cast<std::size_t>(context.icon_size * context.icon_size * 4)) {
    return fail(cat("the window icon has ", context.icon_rgba.size(), " bytes instead of 4096"));
  }
  const auto hosts = page::default_policy_hosts();
  context.release_policy = page::release_policy(hosts);
  context.development_policy = page::development_policy(hosts);
  context.assets = &assets::embedded_assets();
  if (!context.assets->find("/index.html")) return fail("the page has no index.html");
  if constexpr (page::kDevelopmentBuild) {
    // An unset variable arrives as a null pointer, since that is what getenv returns.
    auto dev_server = page::development_server(std::getenv(std::string(page::kDevServerVariable).c_str()),
                                               build_settings().dev_server_port);
    if (!dev_server) return fail(dev_server.error());
    context.dev_server = std::move(*dev_server);
  }
  return context;
}

Result<AppContext> build_app_context_on_thread() {
  // Empty until the thread stores an outcome, which tells "never finished" apart from a stored
  // failure.
  std::optional<Result<AppContext>> result;
  auto started = platform::run_on_thread(8 * 1024 * 1024, [&result] {
    try {
      result = build_app_context();
    } catch (const std::exception& e) {
      result = fail(e.what());
    } catch (...) {
      result = fail("unknown error");
    }
  });
  if (!started) return fail("cannot start the context-builder thread");
  if (!result) return fail("the context builder ended without a result");
  return std::move(*result);
}

}  // namespace tarvelin
