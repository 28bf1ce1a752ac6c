/*
 * Sends four records through g_log and expects them in the launcher's log in the same order, with
 * the level translated, the domain as target and the text already formatted. The capture is in
 * place before forwarding starts, and the test polls because records may arrive late.
 */
#include "shell/glib_log.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/log.hpp"

namespace tarvelin::shell {
namespace {

TEST(GlibLog, RecordsGoToTheLogUnderTheirOwnDomains) {
  std::mutex mutex;
  std::vector<std::tuple<log::Level, std::string, std::string>> seen;
  // The callback shares the vector with the polling loop, hence the mutex; it copies the views
  // into strings that outlive the call.
  log::ScopedCapture capture([&](log::Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mutex);
    seen.emplace_back(level, std::string(target), std::string(message));
  });
  forward_glib_logging();  // once per process
  g_log("WebKit", G_LOG_LEVEL_WARNING, "web process %s", "crashed");
  g_log("Gtk", G_LOG_LEVEL_CRITICAL, "assertion failed");
  g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "note");
  g_log(nullptr, G_LOG_LEVEL_DEBUG, "no domain");

  // Critical becomes Error, Message becomes Info, and a null domain is logged as "glib".
  const std::vector<std::tuple<log::Level, std::string, std::string>> expected = {
      {log::Level::Warn, "WebKit", "web process crashed"},
      {log::Level::Error, "Gtk", "assertion failed"},
      {log::Level::Info, "GLib-GIO", "note"},
      {log::Level::Debug, "glib", "no domain"}};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The lock is released before each sleep so the callback can append. After five seconds the loop
  // simply ends, and the comparison shows what came.
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (seen.size() >= expected.size() || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace tarvelin::shell
