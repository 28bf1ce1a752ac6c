#pragma once
// Shared by the anticheat tests: folder listings, the live anticheat settings, a fresh
// process's anticheat state and the page's events recorded while a test runs.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/event_sink.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/anticheat.hpp"
#include "minecraft/anticheat_violation.hpp"
#include "minecraft/whitelist.hpp"
#include "platform/file_entries.hpp"
#include "support/event_log.hpp"
#include "utils/digest_memo.hpp"

namespace tarvelin::test {

// The folder's names sorted by bytes; empty when it cannot be listed.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  auto names = platform::list_folder(folder);
  return names ? *names : std::vector<std::string>{};
}

inline void set_anticheat_tuning(const AnticheatTuning& anticheat) {
  LiveSettings live;
  live.tuning.anticheat = anticheat;
  LIVE_SETTINGS.store(live);
}

// No index, whitelist, live settings, remembered digests or anticheat flag.
inline void forget_anticheat_state() {
  minecraft::reset_anticheat_index_for_tests();
  minecraft::WHITELIST.store(std::nullopt);
  minecraft::WHITELIST_STATUS.store(std::nullopt);
  LIVE_SETTINGS.store(std::nullopt);
  minecraft::CLOSED_BY_ANTICHEAT = false;
  utils::forget_remembered_digests();
}

// The event sink for as long as the object lives.
class RecordedEvents {
 public:
  RecordedEvents() { set_event_sink(log_); }
  ~RecordedEvents() { set_event_sink(nullptr); }
  RecordedEvents(const RecordedEvents&) = delete;
  RecordedEvents& operator=(const RecordedEvents&) = delete;
  EventLog* operator->() const { return log_.get(); }

 private:
  std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
};

}  // namespace tarvelin::test
