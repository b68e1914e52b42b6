/*
 * Collects channel messages under one mutex and wakes waiters on each arrival, so a test thread
 * can block until enough messages exist and then copy them out.
 */
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "core/router.h"
#include "support/patience.h"

namespace mirelo::testing {

// Keeps every channel message and lets a test wait for a number of them.
class RecordingSink : public ChannelSink {
 public:
  // The channel id is ignored; messages from all channels go into one list in arrival order.
  void send(std::uint64_t, Json message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    arrived_.notify_all();
  }
  std::vector<Json> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  bool wait_for(std::size_t count, std::chrono::seconds limit = kPatience) {
    std::unique_lock lock(mutex_);
    // The predicate also counts messages that arrived before the call; false means the limit
    // passed with fewer than count.
    return arrived_.wait_for(lock, limit, [&] { return messages_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Json> messages_;
};

}  // namespace mirelo::testing
