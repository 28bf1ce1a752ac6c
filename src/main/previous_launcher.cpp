/*
 * Polls a process id until it is gone or the deadline passes, and returns which of the two
 * happened. Either outcome lets the caller go on.
 */
#include "main/previous_launcher.hpp"

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "platform/processes.hpp"

namespace tarvelin {

WaitOutcome wait_for_previous_launcher(std::uint32_t pid) {
  return wait_for_previous_launcher(pid, platform::process_alive);
}

WaitOutcome wait_for_previous_launcher(std::uint32_t pid, const std::function<bool(std::uint32_t)>& alive) {
  log::info("Tarvelin", cat("[Update] Ожидание завершения предыдущего лаунчера (PID ", pid, ")"));
  Clock& time = clock();
  const auto deadline = time.now() + kPreviousLauncherDeadline;
  for (;;) {
    // The deadline is tested before the process, so an exit during the last sleep still counts as
    // TimedOut. If only the sleeps took time, there would be 75 checks, from 0 to 14.8 s.
    if (time.now() >= deadline) {
      log::warn("Tarvelin", cat("[Update] Предыдущий лаунчер (PID ", pid, ") не завершился за ",
                                kPreviousLauncherDeadline.count(), " с, запускаемся всё равно"));
      return WaitOutcome::TimedOut;
    }
    if (!alive(pid)) {
      log::info("Tarvelin", "[Update] Предыдущий лаунчер завершился, продолжаем запуск");
      return WaitOutcome::Ended;
    }
    time.sleep_for(kPreviousLauncherPoll);
  }
}

}  // namespace tarvelin
