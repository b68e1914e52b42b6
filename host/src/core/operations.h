#pragma once
// Cancellable operations and the children they start.
//
// Each long command files a one-shot cancel signal under the page's operation id. Only a value
// sent by cancel_op cancels; a sender dropped without a value (the same id registered again)
// leaves the older operation running but uncancellable.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace mirelo {

struct App;

inline constexpr const char* kCancelled = "Cancelado";

class CancelState;

// The receiving end: nothing yet, a value arrived (cancel), or closed without a value.
class CancelReceiver {
 public:
  enum class State { Pending, Cancelled, Closed };

  CancelReceiver() = default;
  explicit CancelReceiver(std::shared_ptr<CancelState> state) : state_(std::move(state)) {}

  State state() const;
  bool cancelled() const { return state() == State::Cancelled; }
  // Waits until the state leaves Pending or the time runs out; answers the state then.
  State wait_for(std::chrono::milliseconds timeout) const;
  // Becomes readable once the state leaves Pending, for poll() loops.
  int fd() const;

 private:
  std::shared_ptr<CancelState> state_;
};

// The sending end: used once. Dropping it without send() closes the signal.
class CancelSender {
 public:
  CancelSender() = default;
  explicit CancelSender(std::shared_ptr<CancelState> state) : state_(std::move(state)) {}
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&& other) noexcept;
  CancelSender(const CancelSender&) = delete;
  CancelSender& operator=(const CancelSender&) = delete;
  ~CancelSender();

  void send();

 private:
  std::shared_ptr<CancelState> state_;
};

std::pair<CancelSender, CancelReceiver> make_cancel_signal();

// The operations table of App.
class Operations {
 public:
  CancelReceiver register_op(const std::string& op_id);
  void cancel_op(const std::string& op_id);
  void remove(const std::string& op_id);
  std::size_t size() const;
  bool contains(const std::string& op_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CancelSender> senders_;
};

// The child-process ids of App.
class ChildIds {
 public:
  void insert(std::uint32_t pid);
  void remove(std::uint32_t pid);
  std::size_t size() const;
  bool contains(std::uint32_t pid) const;
  // Runs `kill -9 <id>` for every id and waits for each; failures are ignored.
  void kill_all();

 private:
  mutable std::mutex mutex_;
  std::set<std::uint32_t> ids_;
};

CancelReceiver register_op(App& app, const std::string& op_id);
void kill_children(App& app);

// Registers on construction and removes whatever entry is then filed under the id on every way
// out, so no path out of a command can leave its entry behind.
class OperationScope {
 public:
  OperationScope(App& app, std::string op_id);
  ~OperationScope();
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

  const CancelReceiver& receiver() const { return receiver_; }
  bool cancelled() const { return receiver_.cancelled(); }
  // The work has ended. When a cancel has arrived as well, both sides of the race are ready
  // and the side polled first wins: a fair coin decides.
  bool cancel_wins_at_finish() const;

 private:
  App& app_;
  std::string op_id_;
  CancelReceiver receiver_;
};

// Keeps a running child's id in App while the child lives.
class ChildScope {
 public:
  ChildScope(App& app, std::uint32_t pid);
  ~ChildScope();
  ChildScope(const ChildScope&) = delete;
  ChildScope& operator=(const ChildScope&) = delete;

 private:
  App& app_;
  std::uint32_t pid_;
};

// A fair coin for the race's poll order.
bool coin_flip();

}  // namespace mirelo
