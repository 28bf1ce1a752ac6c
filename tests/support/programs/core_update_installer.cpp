// A launcher stand-in for the self-update: runs the real update code so that "the running
// executable" is this program's own file. Reports on standard output, one line each:
//   EVENT <name> <payload>       every event sent to the page
//   LOG <level> <target>: <msg>  every log record
//   FAIL <text>                  the update's error text (exit code 3)
// Modes (first argument): "do" runs the page's update command; "twice" runs it and, once
// its first progress event has been sent (the install is under way), a second install of
// the same release, printing "SECOND <text>" for the second one's answer;
// "failswap" makes the rename of the new file into place fail; "failboth" makes the
// roll-back rename fail as well; "order" prints "STEP flush <file>" and "STEP rename <from>
// <to>" as the install flushes the new file and renames, each before doing it.
// Before it exits the program prints "PEAK <kB>": its peak resident memory (VmHWM).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/log.hpp"
#include "main/launch.hpp"
#include "main/shell_port.hpp"
#include "main/update.hpp"

namespace {

std::mutex out_mutex;
std::mutex started_mutex;
std::condition_variable started_cv;
bool started = false;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintingPort final : public tarvelin::ShellPort {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    say("EVENT " + std::string(event) + " " + payload.dump());
  }
  void emit_text(std::string_view event, std::string_view json_text) override {
    say("EVENT " + std::string(event) + " " + std::string(json_text));
    std::lock_guard lock(started_mutex);
    started = true;
    started_cv.notify_all();
  }
  void show_main_window() override {}
  void minimize_main_window() override {}
  void maximize_main_window() override {}
  void post_to_ui(std::function<void()> work) override { work(); }
};

// The process's peak resident set, in kB, as the kernel counts it.
std::string peak_resident_kb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return "?";
  char line[256];
  std::string peak = "?";
  while (std::fgets(line, sizeof line, status) != nullptr) {
    std::string_view text(line);
    if (!text.starts_with("VmHWM:")) continue;
    text.remove_prefix(6);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    peak = std::string(text.substr(0, text.find(' ')));
  }
  std::fclose(status);
  return peak;
}

void finish_run(int code) {
  say("PEAK " + peak_resident_kb());
  std::fflush(stdout);
  ::_exit(code);
}

const char* level_name(tarvelin::log::Level level) {
  switch (level) {
    case tarvelin::log::Level::Error: return "ERROR";
    case tarvelin::log::Level::Warn: return "WARN";
    case tarvelin::log::Level::Info: return "INFO";
    default: return "DEBUG";
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvelin;
  const std::string mode = argc > 1 ? argv[1] : "do";
  set_shell_port(std::make_shared<PrintingPort>());
  log::ScopedCapture capture([](log::Level level, std::string_view target, std::string_view message) {
    say(std::string("LOG ") + level_name(level) + " " + std::string(target) + ": " + std::string(message));
  });
  update_exit_hook() = [](int code) { finish_run(code); };
  if (mode == "order") {
    update_flush_hook() = [](const tarvelin::platform::File& file) -> tarvelin::Status {
      say("STEP flush " + std::string(kUpdateNewFile));
      if (auto flushed = file.flush(); !flushed) return tarvelin::fail(flushed.error().text());
      return {};
    };
    update_rename_hook() = [](const std::filesystem::path& from, const std::filesystem::path& to) {
      say("STEP rename " + from.filename().string() + " " + to.filename().string());
      std::error_code ec;
      std::filesystem::rename(from, to, ec);
      return ec;
    };
  }
  if (mode == "failswap" || mode == "failboth") {
    const bool both = mode == "failboth";
    update_rename_hook() = [both](const std::filesystem::path& from, const std::filesystem::path& to) {
      std::error_code ec;
      const bool into_place = from.filename() == kUpdateNewFile;
      const bool roll_back = from.filename() == kUpdateOldFile;
      if (into_place || (both && roll_back)) return std::make_error_code(std::errc::permission_denied);
      std::filesystem::rename(from, to, ec);
      return ec;
    };
  }
  if (mode == "twice") {
    std::thread second([] {
      auto release = utils::fetch_release_info();
      if (!release) {
        say("SECOND no release");
        return;
      }
      {
        std::unique_lock lock(started_mutex);
        started_cv.wait(lock, [] { return started; });
      }
      auto answer = install_launcher_update(*release);
      say("SECOND " + (answer ? std::string("ok") : answer.error()));
    });
    second.detach();
  }
  auto done = mode == "launch" ? start_game() : do_launcher_update();
  if (!done) {
    say("FAIL " + done.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(mode == "twice" ? 1500 : 0));
    finish_run(3);
  }
  say("RETURNED");
  finish_run(4);
}
