#pragma once
// Shared by the anticheat tests: folder listings, the live anticheat settings, a fresh
// process's anticheat state and the page's events recorded while a test runs.
#include <filesystem>
#include <map>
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
#include "support/child_process.hpp"
#include "utils/digest_memo.hpp"

namespace tarvelin::test {

// The folder's names sorted by bytes; empty when it cannot be listed.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  auto names = platform::list_folder(folder);
  return names ? *names : std::vector<std::string>{};
}

// Everything below `root` as it stands, links not followed: each relative path with "folder",
// "link to " and the target, or the file's bytes. Two equal trees hold the same bytes.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      tree[rel] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[rel] = "folder";
    } else {
      tree[rel] = read_text(entry.path());
    }
  }
  return tree;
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
