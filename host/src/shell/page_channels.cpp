/*
 * Batches channel messages from any thread into one page script call, and sends events to the page
 * at once. send queues under the mutex and schedules a single idle flush; flush takes the whole
 * queue, clears the flag and builds one script. After detach, every script is dropped.
 */
#include "shell/page_channels.h"

#include <memory>

#include "core/calls.h"
#include "shell/main_thread.h"

namespace mirelo::shell {

void PageChannels::send(std::uint64_t channel_id, Json message) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(channel_id, std::move(message));
    // A flush is already pending and will carry this message too.
    if (scheduled_) return;
    scheduled_ = true;
  }
  // Posted even from the main thread, so a burst becomes one script.
  auto self = shared_from_this();
  // The boxed reference keeps this object alive until the idle callback has run.
  auto* box = new std::shared_ptr<PageChannels>(std::move(self));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<PageChannels>*>(data))->flush();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::shared_ptr<PageChannels>*>(data); });
}

void PageChannels::flush() {
  std::vector<std::pair<std::uint64_t, Json>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    // Cleared under the lock, so a send after the swap schedules a fresh flush.
    scheduled_ = false;
  }
  if (batch.empty()) return;
  std::string script = "__MIRELO_INTERNAL__.deliver([";
  bool first = true;
  for (const auto& [id, message] : batch) {
    if (!first) script += ',';
    first = false;
    // Messages for channels 3 and 5 give "__MIRELO_INTERNAL__.deliver([[3,…],[5,…]])".
    script += '[' + std::to_string(id) + ',' + to_json_text(message) + ']';
  }
  script += "])";
  evaluate(script);
}

void PageChannels::emit(const std::string& event, const Json& payload) {
  // Unlike send, this is neither queued nor batched: the script is evaluated at once.
  evaluate("__MIRELO_INTERNAL__.emit(" + to_json_text(Json(event)) + "," + to_json_text(payload) + ")");
}

void PageChannels::detach() { view_ = nullptr; }

void PageChannels::evaluate(const std::string& script) {
  // After detach the view is null and the script is dropped.
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace mirelo::shell
