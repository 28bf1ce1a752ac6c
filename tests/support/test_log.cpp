/*
 * Starts the process-wide log on the first call and hands each later caller the same path, with
 * its folder removed at program exit.
 */
#include "support/test_log.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <sstream>
#include <stdexcept>

#include "core/log.hpp"

namespace tarvelin::test {

const std::filesystem::path& started_test_log() {
  static const std::filesystem::path file = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvelin-log-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    std::filesystem::path path = std::filesystem::path(pattern) / "launcher.log";
    static std::ostringstream diagnostics;
    log::start({path, "debug", &diagnostics});
    // The folder goes when the test program ends (what is still queued is written first).
    static const std::filesystem::path folder = pattern;
    // Registered after `folder` is built, so this runs before that static is destroyed; a static
    // needs no capture, and atexit accepts only captureless lambdas.
    std::atexit([] {
      (void)log::flush(std::chrono::seconds(2));
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    return path;
  }();
  return file;
}

}  // namespace tarvelin::test
