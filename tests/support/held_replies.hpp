#pragma once
// Replies of the service double that wait until the test opens them: mirrors whose slowness
// the test decides, so it can act while their requests are on the wire. Destroying the object
// opens it, so declare it after the double it serves.
#include <condition_variable>
#include <mutex>

#include "support/service_double.hpp"

namespace tarvelin::test {

class HeldReplies {
 public:
  HeldReplies() = default;
  HeldReplies(const HeldReplies&) = delete;
  HeldReplies& operator=(const HeldReplies&) = delete;
  ~HeldReplies() { open(); }

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // `reply`, once the object is open.
  Responder reply(Reply reply) {
    return [this, reply](const RecordedRequest&) {
      std::unique_lock lock(mutex_);
      opened_.wait(lock, [&] { return open_; });
      return reply;
    };
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace tarvelin::test
