#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/app.h"
#include "core/unique_fd.h"

extern char** environ;

namespace mirelo {

namespace {

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reaps the child on every way out.
class Reaper {
 public:
  explicit Reaper(pid_t pid) : pid_(pid) {}
  ~Reaper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait_status();
    }
  }
  int wait_status() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }
  bool exited_nonblocking(int& status) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }

 private:
  pid_t pid_;
};

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace

Result<ChildExit> run_child(App& app, const ChildCommand& command, const CancelReceiver& cancel,
                            const ChildHandlers& handlers) {
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());

  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), STDERR_FILENO);
  // GTK and WebKit hold many descriptors; the child gets none of them.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  std::string program = command.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> args = command.args;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (spawned != 0) return fail(std::strerror(spawned));
  // Destroyed in reverse: the child is killed and reaped before its id leaves App's set.
  ChildScope child_scope(app, static_cast<std::uint32_t>(pid));
  Reaper reaper(pid);
  out->write.reset();
  err->write.reset();

  ChildExit result;
  std::array<char, 65536> buffer;
  bool watch_cancel = cancel.fd() >= 0;
  while (out->read.get() >= 0 || err->read.get() >= 0) {
    std::array<pollfd, 3> fds{};
    fds[0] = {out->read.get(), POLLIN, 0};
    fds[1] = {err->read.get(), POLLIN, 0};
    fds[2] = {watch_cancel ? cancel.fd() : -1, POLLIN, 0};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // When the cancel and output are ready at one wake-up, either may go first.
    bool cancel_first = coin_flip();
    auto check_cancel = [&] {
      if (!watch_cancel || !(fds[2].revents & POLLIN)) return false;
      auto state = cancel.state();
      if (state == CancelReceiver::State::Cancelled) return true;
      if (state == CancelReceiver::State::Closed) watch_cancel = false;  // uncancellable now
      return false;
    };
    if (cancel_first && check_cancel()) {
      result.cancelled = true;
      return result;  // the reaper kills and reaps the child
    }
    auto drain = [&](UniqueFd& fd, short revents, const std::function<void(std::string_view)>& sink) {
      if (fd.get() < 0 || !(revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t n = read(fd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        if (sink) sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(out->read, fds[0].revents, handlers.on_stdout);
    drain(err->read, fds[1].revents, handlers.on_stderr);
    if (!cancel_first && check_cancel()) {
      result.cancelled = true;
      return result;
    }
  }

  // Both pipes are closed; wait for the exit while still listening for a cancel.
  for (;;) {
    int status = 0;
    if (reaper.exited_nonblocking(status)) {
      result.code = exit_code(status);
      if (watch_cancel && cancel.cancelled() && coin_flip()) result.cancelled = true;
      return result;
    }
    if (watch_cancel) {
      auto state = cancel.wait_for(std::chrono::milliseconds(20));
      if (state == CancelReceiver::State::Cancelled) {
        result.cancelled = true;
        return result;
      }
      if (state == CancelReceiver::State::Closed) watch_cancel = false;
    } else {
      result.code = exit_code(reaper.wait_status());
      return result;
    }
  }
}

}  // namespace mirelo
