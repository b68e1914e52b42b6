/*
 * Implements the one-shot cancel signal and App's tables of running operations and child ids. A
 * CancelState shared by one sender and one receiver settles once, from Pending to Cancelled on
 * send or Closed when the sender is dropped or replaced. It then wakes condition-variable waiters
 * and signals an eventfd for poll loops. Operations files senders by op id under a mutex.
 * OperationScope registers on entry and removes on exit, and ChildScope adds and removes pids that
 * kill_all later kills.
 */
#include "core/operations.h"

#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "core/app.h"

extern char** environ;

namespace mirelo {

class CancelState {
 public:
  // If eventfd fails, fd_ is -1, fd() reports -1 and only the condition variable signals the
  // change.
  CancelState() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~CancelState() {
    if (fd_ >= 0) close(fd_);
  }
  CancelState(const CancelState&) = delete;
  CancelState& operator=(const CancelState&) = delete;

  void settle(CancelReceiver::State to) {
    {
      std::lock_guard lock(mutex_);
      // Only the first settle counts; later sends or drops leave the state as it is.
      if (state_ != CancelReceiver::State::Pending) return;
      state_ = to;
    }
    changed_.notify_all();
    if (fd_ >= 0) {
      std::uint64_t one = 1;
      // The counter becomes nonzero, which makes the descriptor readable to poll(); the write's
      // result is ignored.
      [[maybe_unused]] auto n = write(fd_, &one, sizeof one);
    }
  }
  CancelReceiver::State state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  CancelReceiver::State wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return state_ != CancelReceiver::State::Pending; });
    return state_;
  }
  int fd() const { return fd_; }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  CancelReceiver::State state_ = CancelReceiver::State::Pending;
  int fd_;
};

CancelReceiver::State CancelReceiver::state() const {
  // A default-constructed receiver has no state and reads as Closed.
  return state_ ? state_->state() : State::Closed;
}
CancelReceiver::State CancelReceiver::wait_for(std::chrono::milliseconds timeout) const {
  return state_ ? state_->wait_for(timeout) : State::Closed;
}
int CancelReceiver::fd() const { return state_ ? state_->fd() : -1; }

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
  if (this != &other) {
    // The signal this sender held is closed before it takes the other's.
    if (state_) state_->settle(CancelReceiver::State::Closed);
    state_ = std::move(other.state_);
  }
  return *this;
}
CancelSender::~CancelSender() {
  if (state_) state_->settle(CancelReceiver::State::Closed);
}
void CancelSender::send() {
  if (state_) state_->settle(CancelReceiver::State::Cancelled);
  // Dropping the state makes a second send, and the destructor, do nothing.
  state_.reset();
}

std::pair<CancelSender, CancelReceiver> make_cancel_signal() {
  auto state = std::make_shared<CancelState>();
  return {CancelSender(state), CancelReceiver(state)};
}

CancelReceiver Operations::register_op(const std::string& op_id) {
  auto [sender, receiver] = make_cancel_signal();
  // Declared outside the locked block so the older sender is destroyed, closing its signal, only
  // after the lock is released.
  CancelSender replaced;
  {
    std::lock_guard lock(mutex_);
    auto& slot = senders_[op_id];
    replaced = std::move(slot);  // the older operation goes on, uncancellable
    slot = std::move(sender);
  }
  return receiver;
}

void Operations::cancel_op(const std::string& op_id) {
  std::lock_guard lock(mutex_);
  auto found = senders_.find(op_id);
  if (found == senders_.end()) return;
  // The entry is erased, so the id can be registered afresh; the send itself happens while the
  // lock is held.
  CancelSender sender = std::move(found->second);
  senders_.erase(found);
  sender.send();
}

void Operations::remove(const std::string& op_id) {
  CancelSender removed;  // dropped after the lock is released
  std::lock_guard lock(mutex_);
  auto found = senders_.find(op_id);
  if (found == senders_.end()) return;
  removed = std::move(found->second);
  senders_.erase(found);
}

std::size_t Operations::size() const {
  std::lock_guard lock(mutex_);
  return senders_.size();
}
bool Operations::contains(const std::string& op_id) const {
  std::lock_guard lock(mutex_);
  return senders_.count(op_id) != 0;
}

void ChildIds::insert(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  ids_.insert(pid);
}
void ChildIds::remove(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  ids_.erase(pid);
}
std::size_t ChildIds::size() const {
  std::lock_guard lock(mutex_);
  return ids_.size();
}
bool ChildIds::contains(std::uint32_t pid) const {
  std::lock_guard lock(mutex_);
  return ids_.count(pid) != 0;
}

void ChildIds::kill_all() {
  // The lock stays held while the kills run: a command that ends meanwhile waits for it, and
  // its id is already gone from the set.
  std::lock_guard lock(mutex_);
  std::set<std::uint32_t> ids;
  ids.swap(ids_);
  for (std::uint32_t id : ids) {
    std::string pid_text = std::to_string(id);
    char* argv[] = {const_cast<char*>("kill"), const_cast<char*>("-9"), pid_text.data(), nullptr};
    pid_t kill_pid = 0;
    // A spawn failure skips that id. The external kill program is found on PATH and waited for,
    // retrying on EINTR.
    if (posix_spawnp(&kill_pid, "kill", nullptr, nullptr, argv, environ) != 0) continue;
    int status = 0;
    while (waitpid(kill_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

CancelReceiver register_op(App& app, const std::string& op_id) {
  return app.operations.register_op(op_id);
}

void kill_children(App& app) { app.child_pids.kill_all(); }

OperationScope::OperationScope(App& app, std::string op_id)
    : app_(app), op_id_(std::move(op_id)), receiver_(register_op(app_, op_id_)) {}

OperationScope::~OperationScope() { app_.operations.remove(op_id_); }

// True only when a cancel has arrived, and then on half of the calls.
bool OperationScope::cancel_wins_at_finish() const { return receiver_.cancelled() && coin_flip(); }

ChildScope::ChildScope(App& app, std::uint32_t pid) : app_(app), pid_(pid) {
  app_.child_pids.insert(pid_);
}
ChildScope::~ChildScope() { app_.child_pids.remove(pid_); }

bool coin_flip() {
  // Each thread seeds its own engine once, so no lock is needed.
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::bernoulli_distribution(0.5)(engine);
}

}  // namespace mirelo
