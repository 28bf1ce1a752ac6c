#pragma once
// Process-wide logging: one file, one writer thread, a bounded queue that never blocks.
//
// Any thread may log. A record is formatted completely on the calling thread and queued as
// one line; when the queue is full the line is dropped. Records made before `start` are
// dropped too (tests of single modules need not start logging).
//
// Targets are explicit: `Tarvelin` for the launcher's main module, otherwise `Tarvelin::`
// followed by the module path (`Tarvelin::utils::mirrors` lives in src/utils/mirrors.*).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace tarvelin::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::size_t kQueueCapacity = 128'000;

struct StartOptions {
  std::filesystem::path file;    // the log file, opened for appending
  std::string filter;            // the filter variable's value ("" when absent)
  std::ostream* diagnostics;     // where "ignoring `…`: reason" lines go (nullptr: standard error)
};

// Starts logging once per process: opens the file (creating its folder when opening fails),
// builds the filter, starts the writer thread; answers whether the file is open. A second call
// does nothing and answers false. When the file cannot be opened, logging runs without it
// (records are filtered and dropped) and one line saying so goes to `diagnostics`.
bool start(const StartOptions& options);

// Whether a record of this level and target would be written (or captured, while a test
// capture is alive), so callers can skip building costly messages.
bool enabled(Level level, std::string_view target) noexcept;

// Formats and queues one record; never blocks, never throws.
void record(Level level, std::string_view target, std::string_view message) noexcept;

// Records of platform components (GLib, WebKit) under their own targets, through the same
// filter and into the same file.
inline void forward(Level level, std::string_view target, std::string_view message) noexcept {
  record(level, target, message);
}

// The most verbose level the filter enables (Error when logging has not started or every
// directive is "off"), for components whose own facade takes one maximum level.
Level max_level() noexcept;

// Lines dropped because the queue was full.
std::uint64_t dropped_lines() noexcept;

// Waits until every line queued before the call has been written, at most `timeout`; answers
// whether it got there. Logging itself never waits; this is for the few ways out of the
// process that must not lose their last lines (a hand-over to a running launcher, tests).
bool flush(std::chrono::milliseconds timeout) noexcept;

inline void error(std::string_view target, std::string_view message) noexcept { record(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) noexcept { record(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) noexcept { record(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) noexcept { record(Level::Debug, target, message); }

// Test observer: while one is alive, every record (whatever the filter says, started or not)
// is also handed to it on the logging thread. Only one capture at a time.
class ScopedCapture {
 public:
  using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;
  explicit ScopedCapture(Sink sink);
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
};

}  // namespace tarvelin::log
