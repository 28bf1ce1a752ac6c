#include "core/log.hpp"

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "core/log_filter.hpp"
#include "core/log_format.hpp"
#include "core/log_queue.hpp"
#include "platform/files.hpp"

namespace tarvelin::log {
namespace {

// The writer hands batches of this size to the file at most; lines are written as soon as the
// queue runs dry, so batching only matters when lines come faster than the disk takes them.
constexpr std::size_t kBatchBytes = 64 * 1024;

// Lives for the whole process and is never destroyed: the writer thread may still run while
// the process exits, and lines still queued then are simply lost.
struct State {
  State(Filter f, platform::File file) : filter(std::move(f)), file(std::move(file)), queue(kQueueCapacity) {}
  const Filter filter;
  const platform::File file;  // not open: no file, records are filtered and dropped
  LineQueue queue;
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> written{0};   // queue positions whose lines the writer has handled
  std::atomic<bool> writer_idle{false};
  std::atomic<std::uint32_t> wake{0};
};

std::atomic<State*> g_state{nullptr};
std::once_flag g_start_once;

std::mutex g_capture_mutex;
std::atomic<bool> g_capture_on{false};
ScopedCapture::Sink* g_capture_sink = nullptr;

void write_all(const platform::File& file, const std::string& bytes) {
  if (!file.is_open()) return;
  (void)file.write_all(bytes);  // on a failure the lines are lost; the writer goes on with the next ones
}

void writer_loop(State* state) {
  std::string line;
  std::string batch;
  batch.reserve(kBatchBytes);
  for (;;) {
    while (state->queue.try_pop(line)) {
      batch.append(line);
      line.clear();
      if (batch.size() >= kBatchBytes) {
        write_all(state->file, batch);
        batch.clear();
        state->written.store(state->queue.popped(), std::memory_order_release);
      }
    }
    if (!batch.empty()) {
      write_all(state->file, batch);
      batch.clear();
    }
    state->written.store(state->queue.popped(), std::memory_order_release);

    // Sleep until a producer wakes us. Producers only pay for a wake-up while we are idle.
    std::uint32_t seen = state->wake.load(std::memory_order_seq_cst);
    state->writer_idle.store(true, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (state->queue.pushed() != state->queue.popped()) {
      state->writer_idle.store(false, std::memory_order_seq_cst);
      continue;
    }
    state->wake.wait(seen, std::memory_order_seq_cst);
    state->writer_idle.store(false, std::memory_order_seq_cst);
  }
}

platform::FileResult<platform::File> open_log_file(const std::filesystem::path& file) {
  platform::OpenOptions options;
  options.access = platform::OpenOptions::Access::write;
  options.create = true;
  options.append = true;
  return platform::open_file(file, options);
}

}  // namespace

bool start(const StartOptions& options) {
  bool opened = false;
  std::call_once(g_start_once, [&] {
    std::ostream& diagnostics = options.diagnostics ? *options.diagnostics : std::cerr;
    auto file = open_log_file(options.file);
    if (!file) {
      std::error_code ignored;
      std::filesystem::create_directories(options.file.parent_path(), ignored);
      file = open_log_file(options.file);
    }
    if (!file) {
      diagnostics << "cannot open the log file " << options.file.string() << ": " << file.error().message()
                  << "; logging to the file is off\n";
    }
    opened = file.has_value();
    Filter filter = options.filter.empty() ? Filter() : Filter::parse(options.filter, diagnostics);
    auto* state = new State(std::move(filter), file ? std::move(*file) : platform::File());
    std::thread(writer_loop, state).detach();
    g_state.store(state, std::memory_order_release);
  });
  return opened;
}

bool enabled(Level level, std::string_view target) noexcept {
  if (g_capture_on.load(std::memory_order_relaxed)) return true;
  State* state = g_state.load(std::memory_order_acquire);
  return state && state->filter.enabled(level, target);
}

void record(Level level, std::string_view target, std::string_view message) noexcept {
  if (g_capture_on.load(std::memory_order_acquire)) {
    std::lock_guard lock(g_capture_mutex);
    if (g_capture_sink) {
      try {
        (*g_capture_sink)(level, target, message);
      } catch (...) {
      }
    }
  }
  State* state = g_state.load(std::memory_order_acquire);
  if (!state || !state->filter.enabled(level, target)) return;
  thread_local std::string buffer;
  try {
    buffer.clear();
    append_line(buffer, std::chrono::system_clock::now(), level, target, message);
  } catch (...) {
    state->dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (!state->queue.try_push(buffer)) {
    state->dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Pairs with the writer's fence: either it sees our line or we see that it is idle.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (state->writer_idle.load(std::memory_order_seq_cst)) {
    state->wake.fetch_add(1, std::memory_order_seq_cst);
    state->wake.notify_one();
  }
}

Level max_level() noexcept {
  State* state = g_state.load(std::memory_order_acquire);
  if (!state) return Level::Error;
  return state->filter.max_level().value_or(Level::Error);
}

std::uint64_t dropped_lines() noexcept {
  State* state = g_state.load(std::memory_order_acquire);
  return state ? state->dropped.load(std::memory_order_relaxed) : 0;
}

bool flush(std::chrono::milliseconds timeout) noexcept {
  State* state = g_state.load(std::memory_order_acquire);
  if (!state) return true;
  std::uint64_t target = state->queue.pushed();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (state->written.load(std::memory_order_acquire) < target) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

ScopedCapture::ScopedCapture(Sink sink) {
  std::lock_guard lock(g_capture_mutex);
  g_capture_sink = new Sink(std::move(sink));
  g_capture_on.store(true, std::memory_order_release);
}

ScopedCapture::~ScopedCapture() {
  std::lock_guard lock(g_capture_mutex);
  g_capture_on.store(false, std::memory_order_release);
  delete g_capture_sink;
  g_capture_sink = nullptr;
}

}  // namespace tarvelin::log
