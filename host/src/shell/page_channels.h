#pragma once
// Messages from the host to the page: the per-call channels and the window's events. Channel
// messages are queued from any thread and delivered on the main thread in batches, in order.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/router.h"

namespace mirelo::shell {

class PageChannels : public ChannelSink, public std::enable_shared_from_this<PageChannels> {
 public:
  explicit PageChannels(WebKitWebView* view) : view_(view) {}

  // Any thread.
  void send(std::uint64_t channel_id, Json message) override;

  // Main thread: delivers whatever is queued now. A call's reply goes out only after the
  // messages its command sent before replying.
  void flush();
  // Main thread: one window event with its payload.
  void emit(const std::string& event, const Json& payload);
  // Main thread: the view is going away; nothing more is delivered.
  void detach();

 private:
  void evaluate(const std::string& script);

  WebKitWebView* view_;  // main thread only
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, Json>> queue_;
  bool scheduled_ = false;
};

}  // namespace mirelo::shell
