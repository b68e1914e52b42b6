#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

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

int enter_child(void* plan) { detail::exec_child(*static_cast<detail::ExecPlan*>(plan)); }

// The one thread that starts every child. A child's death signal fires when the thread that
// made it ends, and tasks run on threads that end after their reply, so no task makes its own.
// The child shares this thread's memory until its exec (as posix_spawn does), so a start costs
// no copy of the host's address space.
class Spawner {
 public:
  // Never destroyed: its thread must outlive every child.
  static Spawner& get() {
    static Spawner* spawner = new Spawner();
    return *spawner;
  }

  Result<pid_t> start(detail::ExecPlan& plan) {
    if (!start_error_.empty()) return fail(start_error_);
    Job job{&plan};
    std::unique_lock lock(mutex_);
    jobs_.push_back(&job);
    wake_.notify_one();
    finished_.wait(lock, [&] { return job.done; });
    if (job.pid < 0) return fail(std::strerror(job.error));
    return job.pid;
  }

 private:
  struct Job {
    detail::ExecPlan* plan;
    bool done = false;
    pid_t pid = -1;
    int error = 0;
  };

  Spawner() {
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error& error) {
      start_error_ = error.what();
    }
  }

  void run() {
    // No handler of the host ever runs on this thread, nor in a child before its exec.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::vector<char> stack(kChildStack);
    void* top = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(stack.data() + stack.size()) & ~std::uintptr_t{15});
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !jobs_.empty(); });
        job = jobs_.front();
        jobs_.pop_front();
      }
      job->plan->error = 0;
      // CLONE_VFORK: this thread sleeps until the child has exec'd or ended.
      pid_t pid = clone(enter_child, top, CLONE_VM | CLONE_VFORK | SIGCHLD, job->plan);
      int error = pid < 0 ? errno : job->plan->error;
      if (pid > 0 && error != 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
      }
      std::lock_guard lock(mutex_);
      job->pid = pid;
      job->error = error;
      job->done = true;
      finished_.notify_all();
    }
  }

  static constexpr std::size_t kChildStack = 64 * 1024;
  std::string start_error_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Job*> jobs_;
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

// A descriptor that becomes readable when the child ends, so its end can be polled beside the
// cancel signal (Linux 5.3). Empty on an older kernel. Safe to open any time before the reap:
// until then the id cannot pass to another process.
UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return UniqueFd();
#endif
}

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace

namespace detail {

void exec_child(ExecPlan& plan) {
  struct sigaction fresh {};
  fresh.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &fresh, nullptr);  // the C library's own refuse
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The host may have ended before the signal was armed; then it never comes.
  if (getppid() != plan.parent) {
    kill(getpid(), SIGKILL);
    _exit(127);
  }
  // Lifted above the three standard numbers first, in case the host runs with one of them closed.
  int out = fcntl(plan.stdout_fd, F_DUPFD, STDERR_FILENO + 1);
  int err = fcntl(plan.stderr_fd, F_DUPFD, STDERR_FILENO + 1);
  int null = open("/dev/null", O_RDONLY);
  if (out < 0 || err < 0 || null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
      dup2(err, STDERR_FILENO) < 0) {
    plan.error = errno;
    _exit(127);
  }
  // GTK and WebKit hold many descriptors; the child gets none of them.
  if (close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
    // Kernels before 5.9: one by one, up to the descriptor limit.
    struct rlimit limit {};
    if (errno != ENOSYS || getrlimit(RLIMIT_NOFILE, &limit) != 0) {
      plan.error = errno;
      _exit(127);
    }
    for (rlim_t fd = STDERR_FILENO + 1; fd < limit.rlim_cur && fd < (rlim_t{1} << 20); ++fd) close(static_cast<int>(fd));
  }
  // A bound the program cannot lift: past it its allocations fail instead of growing the machine
  // into swap. Never above the host's own.
  if (plan.data_limit > 0) {
    struct rlimit data {};
    if (getrlimit(RLIMIT_DATA, &data) != 0) {
      plan.error = errno;
      _exit(127);
    }
    if (data.rlim_max == RLIM_INFINITY || plan.data_limit < data.rlim_max) data.rlim_max = plan.data_limit;
    data.rlim_cur = data.rlim_max;
    if (setrlimit(RLIMIT_DATA, &data) != 0) {
      plan.error = errno;
      _exit(127);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(plan.program, plan.argv, plan.envp);
  plan.error = errno;
  _exit(127);
}

}  // namespace detail

Result<pid_t> start_child(const ChildCommand& command, int stdout_fd, int stderr_fd) {
  std::string program = command.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> args = command.args;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  detail::ExecPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = environ;
  plan.stdout_fd = stdout_fd;
  plan.stderr_fd = stderr_fd;
  plan.parent = getpid();
  plan.data_limit = command.data_limit;
  return Spawner::get().start(plan);
}

Result<ChildExit> run_child(App& app, const ChildCommand& command, const CancelReceiver& cancel,
                            const ChildHandlers& handlers) {
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());

  auto started = start_child(command, out->write.get(), err->write.get());
  if (!started) return fail(started.error());
  const pid_t pid = *started;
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

  // Both pipes are closed, and the child's end usually follows a moment later: wait on the child
  // itself while still listening for a cancel.
  UniqueFd ended = watch_cancel ? open_pidfd(pid) : UniqueFd();
  for (;;) {
    int status = 0;
    if (reaper.exited_nonblocking(status)) {
      result.code = exit_code(status);
      if (watch_cancel && cancel.cancelled() && coin_flip()) result.cancelled = true;
      return result;
    }
    if (watch_cancel) {
      auto state = cancel.state();
      if (state == CancelReceiver::State::Cancelled) {
        result.cancelled = true;
        return result;
      }
      if (state == CancelReceiver::State::Closed) watch_cancel = false;
    }
    if (!watch_cancel) {
      result.code = exit_code(reaper.wait_status());
      return result;
    }
    if (ended) {
      // Either side wakes this; the loop's top tells which (EINTR included).
      std::array<pollfd, 2> fds{{{ended.get(), POLLIN, 0}, {cancel.fd(), POLLIN, 0}}};
      poll(fds.data(), fds.size(), -1);
    } else {
      cancel.wait_for(std::chrono::milliseconds(20));  // kernels without pidfd
    }
  }
}

}  // namespace mirelo
