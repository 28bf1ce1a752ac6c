#include "main/quit.hpp"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "main/command_tasks.hpp"
#include "main/game_pid.hpp"
#include "main/process_tree.hpp"

namespace tarvelin {
namespace {

constexpr std::string_view kTarget = "Tarvelin";

std::string clock_text(std::time_t t, bool utc_plus_3) {
  std::tm parts{};
  if (utc_plus_3) {
    t += 3 * 3600;
    ::gmtime_r(&t, &parts);
  } else {
    ::localtime_r(&t, &parts);
  }
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &parts);
  return buf;
}

QuitServices default_services() {
  QuitServices s;
  s.load_username = [] { return std::string(); };
  s.compute_hwid = [] { return std::string(); };
  s.detect_local_ip = [] { return std::optional<std::string>(); };
  s.format_time_stamps = [] {
    std::time_t now = std::time(nullptr);
    return std::pair{clock_text(now, true) + " MSK", clock_text(now, false) + " Local"};
  };
  s.send_text_event = [](const std::string&) {};
  s.gate_switches = [] { return std::pair{true, true}; };
  s.revoke_session = [](const std::string&, const std::string&) -> Status { return {}; };
  return s;
}

// Decodes one code point at `i` (advancing it); invalid bytes count as one non-blank unit.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b : (b & (0x7F >> len));
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

// Unicode White_Space, the set a trim removes.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0, end = 0, i = 0;
  bool any = false;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t c = next_code_point(s, i);
    if (!is_white_space(c)) {
      if (!any) begin = at;
      any = true;
      end = i;
    }
  }
  return any ? s.substr(begin, end - begin) : std::string_view();
}

}  // namespace

QuitServices& quit_services() {
  static QuitServices services = default_services();
  return services;
}

std::string closing_line_name(std::string_view username) {
  std::string_view trimmed = trim_white_space(username);
  if (trimmed.empty() || trimmed == "Игрок") return "Player";
  return std::string(username);
}

std::string closing_telemetry_line(std::string_view name, std::string_view hwid, std::string_view ip,
                                   std::string_view moscow_time, std::string_view local_time) {
  return cat("e4|", name, "|", hwid, "|", ip, "|v", TARVELIN_VERSION, "|", moscow_time, "|", local_time);
}

void exit_cleanup(std::promise<void> done, std::string username, bool game_running) {
  // A copy, so a module that swaps its piece while the task runs cannot pull it away.
  const QuitServices s = quit_services();
  std::string hwid = s.compute_hwid();
  std::string ip = s.detect_local_ip().value_or("0.0.0.0");
  auto [moscow, local] = s.format_time_stamps();
  s.send_text_event(closing_telemetry_line(closing_line_name(username), hwid, ip, moscow, local));
  auto [enabled, revoke_on_exit] = s.gate_switches();
  if (game_running && enabled && revoke_on_exit) {
    if (auto revoked = s.revoke_session(username, s.compute_hwid()); !revoked) {
      log::warn(kTarget, cat("[Gate] Отзыв при закрытии не удался: ", revoked.error()));
    }
  }
  done.set_value();
}

void run_quit_sequence(std::chrono::milliseconds bound) {
  std::string username = quit_services().load_username ? quit_services().load_username() : std::string();
  bool game_running = GAME_PID.load() != 0;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  spawn_task([done, username = std::move(username), game_running]() mutable {
    exit_cleanup(std::move(*done), std::move(username), game_running);
  });
  // Ends early when the task signals or ends without signalling (a broken promise).
  finished.wait_for(bound);
  kill_game_process_tree();
}

void quit_launcher() {
  run_quit_sequence();
  std::_Exit(0);
}

}  // namespace tarvelin
