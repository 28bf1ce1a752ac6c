/*
 * Looks programs up in PATH and keeps an Xvfb server running for the life of an object. Failures
 * the constructor checks for end up in `error_` with `display_` left empty, which is what
 * running() tests.
 */
#include "support/virtual_display.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tarvelin::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string find_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  for (std::size_t at = 0; at <= rest.size();) {
    auto end = rest.find(':', at);
    if (end == std::string::npos) end = rest.size();
    fs::path candidate = fs::path(rest.substr(at, end - at)) / program;
    // An empty PATH part, as in "/bin::/usr/bin" or an unset PATH, gives a candidate without a
    // parent folder and is skipped.
    if (!candidate.parent_path().empty() && fs::exists(candidate)) return candidate.string();
    at = end + 1;
  }
  return "";
}

VirtualDisplay::VirtualDisplay() {
  if (find_program("Xvfb").empty()) {
    error_ = "Xvfb is not installed";
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "tarvelin-xvfb-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    error_ = "mkdtemp failed";
    return;
  }
  folder_ = pattern;
  // Xvfb picks a free display itself and writes its number to the file.
  const fs::path number_file = fs::path(folder_) / "display";
  // The file path arrives as $0, so the shell never parses it; exec replaces the shell, so the
  // child being killed later is Xvfb itself.
  xvfb_ = std::make_unique<ChildProcess>(ChildOptions{
      {"/bin/sh", "-c", "exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -nolisten unix 3>\"$0\"",
       number_file.string()},
      {},
      std::nullopt});
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string number = read_text(number_file);
    // The newline marks a complete number, so a half-written file is read again; "99\n" gives
    // ":99".
    if (auto nl = number.find('\n'); nl != std::string::npos) {
      display_ = ":" + number.substr(0, nl);
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  error_ = "Xvfb did not start: " + xvfb_->stderr_text();
}

VirtualDisplay::~VirtualDisplay() {
  xvfb_.reset();  // kills and reaps Xvfb
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

}  // namespace tarvelin::test
