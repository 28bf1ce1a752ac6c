#include "platform/mapped_read.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>

namespace tarvelin::platform {
namespace {

// Bytes mapped at a time: the whole of a large file is never resident on our account at once.
constexpr std::uint64_t kWindow = std::uint64_t{64} << 20;

// The mapping this thread is reading: a fault inside it means the file shrank under it.
struct MappedWindow {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;  // page-rounded
  volatile std::sig_atomic_t shrank = 0;
};

// Read by the fault handler, so it lives in the program's static thread storage, which a signal
// handler may read.
thread_local MappedWindow* current_window [[gnu::tls_model("initial-exec")]] = nullptr;

struct sigaction previous_action;
std::uintptr_t page_size = 4096;

void on_bus_error(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  MappedWindow* window = current_window;
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (window != nullptr && info->si_code > 0 && at >= window->begin && at < window->end) {
    // Zero pages in place of the rest of the window: the faulting read and every later one
    // succeed, and the flag tells the reader that what it read is not the file.
    const std::uintptr_t page = at & ~(page_size - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(page), window->end - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      window->shrank = 1;
      errno = saved_errno;
      return;
    }
  }
  errno = saved_errno;
  // Not ours: what would have happened without this handler.
  if (previous_action.sa_flags & SA_SIGINFO) {
    previous_action.sa_sigaction(sig, info, context);
    return;
  }
  if (previous_action.sa_handler == SIG_IGN && info->si_code <= 0) return;
  if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(sig);
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  // A fault happens again on return and now ends the process as before; a sent signal is sent
  // again.
  if (info->si_code <= 0) ::raise(sig);
}

bool install_handler() {
  static const bool installed = [] {
    if (const long size = ::sysconf(_SC_PAGESIZE); size > 0) page_size = static_cast<std::uintptr_t>(size);
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &previous_action) == 0;
  }();
  return installed;
}

// One window of the file, mapped and watched by this thread's fault handler until it is
// unmapped, however the read ends.
class WindowScope {
 public:
  explicit WindowScope(MappedWindow& window) : window_(window) { current_window = &window; }
  ~WindowScope() {
    current_window = nullptr;
    ::munmap(reinterpret_cast<void*>(window_.begin), window_.end - window_.begin);
  }
  WindowScope(const WindowScope&) = delete;
  WindowScope& operator=(const WindowScope&) = delete;

 private:
  MappedWindow& window_;
};

}  // namespace

std::optional<std::uint64_t> read_mapped(const File& file, std::size_t piece,
                                         const std::function<void(const unsigned char*, std::size_t)>& sink) {
  struct stat st {};
  if (piece == 0 || ::fstat(file.native(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
  if (!install_handler()) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  for (std::uint64_t offset = 0; offset < size; offset += kWindow) {
    const auto length = static_cast<std::size_t>(std::min(kWindow, size - offset));
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, file.native(), static_cast<off_t>(offset));
    if (mapped == MAP_FAILED) return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(mapped);
    MappedWindow window;
    window.begin = reinterpret_cast<std::uintptr_t>(mapped);
    window.end = (window.begin + length + page_size - 1) & ~(page_size - 1);
    {
      WindowScope scope(window);
      for (std::size_t at = 0; at < length && !window.shrank; at += piece) sink(bytes + at, std::min(piece, length - at));
    }
    if (window.shrank) return std::nullopt;
  }
  return size;
}

}  // namespace tarvelin::platform
