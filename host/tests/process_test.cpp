#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <set>
#include <optional>
#include <thread>

#include "core/process.h"
#include "core/unique_fd.h"
#include "support/patience.h"
#include "support/read_line.h"
#include "support/test_app.h"

extern char** environ;

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::kPatience;
using testing::TestApp;

// The status of `pid` (a child of this process) once it has ended, or nothing when it is still
// running after `limit`.
std::optional<int> reap_within(pid_t pid, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 || Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
}

// Kills and reaps on every way out of a test.
struct Reaped {
  pid_t pid = -1;
  ~Reaped() {
    if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
  }
};

bool killed_by(const std::optional<int>& status, int signal) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal;
}

std::string command_name(pid_t pid) {
  std::string name;
  std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> name;
  return name;
}

// The children of every thread of this process, ended ones not yet reaped included.
std::set<pid_t> own_children() {
  std::set<pid_t> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (pid_t pid; list >> pid;) found.insert(pid);
  }
  return found;
}

// Orphans are handed to this process instead of init, so their end can be seen and reaped.
void adopt_orphans() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno); }

TEST(ChildProcess, FfmpegEndsWithAHostThatIsKilledOrCrashes) {
  adopt_orphans();
  const std::string tools = MIRELO_BUILD_DIR;
  for (int signal : {SIGKILL, SIGSEGV}) {
    SCOPED_TRACE(strsignal(signal));
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = MIRELO_TOOL_HOST;
    std::string folder = tools;
    char* argv[] = {program.data(), folder.data(), nullptr};
    Reaped host;
    ASSERT_EQ(posix_spawn(&host.pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    const std::string line = testing::read_line(out[0], kPatience);
    close(out[0]);
    ASSERT_FALSE(line.empty()) << "the stand-in host named no child";
    Reaped ffmpeg{std::stoi(line)};
    EXPECT_EQ(command_name(ffmpeg.pid), "ffmpeg");
    EXPECT_FALSE(reap_within(ffmpeg.pid, 100ms)) << "ffmpeg ended on its own";

    ASSERT_EQ(kill(host.pid, signal), 0);
    EXPECT_TRUE(killed_by(reap_within(host.pid, kPatience), signal));
    host.pid = -1;
    const auto host_gone = Clock::now();
    // ffmpeg has a minute of input read at its own pace, and would end with a status of its own.
    auto status = reap_within(ffmpeg.pid, kPatience);
    ASSERT_TRUE(status) << "ffmpeg still runs long after its host ended";
    ffmpeg.pid = -1;
    EXPECT_TRUE(killed_by(status, SIGKILL));
    std::printf("ffmpeg gone %lld ms after its host\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - host_gone).count()));
  }
}

TEST(ChildProcess, OutlivesTheThreadThatStartedIt) {
  UniqueFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
  Reaped child;
  std::string error;
  // Tasks start their children on threads that end soon after; that end must not kill them.
  std::thread([&] {
    auto started = start_child({"/bin/sleep", {"30"}}, null.get(), null.get());
    if (started) child.pid = *started;
    else error = started.error();
  }).join();
  ASSERT_GT(child.pid, 0) << error;
  EXPECT_FALSE(reap_within(child.pid, 300ms)) << "the child died with the thread that started it";
  EXPECT_EQ(command_name(child.pid), "sleep");
}

// Runs the child's side of a start in a grandchild, as if the middle process were the host that
// made it; when `host_gone`, that host has ended before the grandchild could arm its signal.
// Answers the ids of the host (-1 when gone) and the grandchild.
std::pair<pid_t, pid_t> start_as_grandchild(bool host_gone) {
  static char program[] = "/bin/sleep";
  static char seconds[] = "30";
  static char* argv[] = {program, seconds, nullptr};
  UniqueFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
  detail::ExecPlan plan;
  plan.program = program;
  plan.argv = argv;
  plan.envp = environ;
  plan.stdout_fd = null.get();
  plan.stderr_fd = null.get();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return {-1, -1};
  pid_t middle = fork();
  if (middle == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
    plan.parent = getpid();
    pid_t grandchild = fork();
    if (grandchild == 0) {
      if (host_gone) {
        while (getppid() == plan.parent) usleep(1000);
      }
      detail::exec_child(plan);
    }
    (void)!write(report[1], &grandchild, sizeof grandchild);
    if (!host_gone) pause();
    _exit(0);
  }
  close(report[1]);
  pid_t grandchild = -1;
  if (read(report[0], &grandchild, sizeof grandchild) != sizeof grandchild) grandchild = -1;
  close(report[0]);
  if (host_gone) {
    waitpid(middle, nullptr, 0);
    middle = -1;
  }
  return {middle, grandchild};
}

TEST(ChildProcess, EndsAtOnceWhenItsHostIsGoneBeforeTheSignalIsArmed) {
  adopt_orphans();
  for (bool host_gone : {true, false}) {
    SCOPED_TRACE(host_gone ? "host gone" : "host alive");
    auto [middle, grandchild] = start_as_grandchild(host_gone);
    Reaped child{grandchild};
    Reaped host{middle};  // ended first: its child then comes to this process to be reaped
    ASSERT_GT(child.pid, 0);
    if (host_gone) {
      // Left to itself it would run its program and end with it, not by the signal.
      auto status = reap_within(child.pid, kPatience);
      ASSERT_TRUE(status) << "the orphan ran its program";
      child.pid = -1;
      EXPECT_TRUE(killed_by(status, SIGKILL));
    } else {
      // Given its moment to exec, it runs the program asked for.
      testing::eventually([&] { return command_name(child.pid) == "sleep"; });
      EXPECT_EQ(command_name(child.pid), "sleep");
      EXPECT_FALSE(reap_within(child.pid, 0ms));
    }
  }
}

TEST(ChildProcess, GetsTheNullDeviceNoOtherDescriptorAndDefaultSignals) {
  TestApp t;
  // A descriptor without close-on-exec, an ignored and a blocked signal: none may reach a child.
  UniqueFd stray(open("/dev/null", O_RDONLY));
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  sigset_t usr1, mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &mask);

  std::string out;
  ChildHandlers handlers;
  handlers.on_stdout = [&](std::string_view chunk) { out.append(chunk); };
  auto exit = run_child(*t.app,
                        // No pipeline in the shell: its own ends of a pipe would show among its descriptors.
                        {"/bin/sh", {"-c", R"(readlink /proc/$$/fd/0; ls /proc/$$/fd;
grep -E '^Sig(Blk|Ign)' /proc/$$/status)"}},
                        CancelReceiver{}, handlers);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(exit.ok()) << exit.error();
  EXPECT_EQ(exit->code, 0);
  EXPECT_EQ(out, "/dev/null\n0\n1\n2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(ChildProcess, AProgramThatCannotRunIsTheSystemsTextAndLeavesNoChild) {
  UniqueFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
  struct Case {
    const char* program;
    int error;
  };
  const auto before = own_children();
  for (auto [program, error] : {Case{"/nonexistent/ffmpeg", ENOENT}, Case{"/dev/null", EACCES}, Case{"/etc", EACCES}}) {
    auto started = start_child({program, {}}, null.get(), null.get());
    ASSERT_FALSE(started.ok()) << program;
    EXPECT_EQ(started.error(), std::strerror(error)) << program;
  }
  EXPECT_EQ(own_children(), before) << "a failed start left a child behind";
}

// What the kernel counts for one thread: how many times it has gone to sleep of its own accord
// (a wait, a poll, a timer; a load on the machine adds involuntary switches, never these), and
// its time on a processor and waiting in a run queue for one. Whatever else of its time passes,
// it was asleep.
struct ThreadTimes {
  long sleeps = -1;
  std::chrono::nanoseconds on_cpu{0};
  std::chrono::nanoseconds queued{0};
};

// `task` is /proc/thread-self or /proc/self/task/<tid>.
ThreadTimes thread_times(const std::string& task) {
  ThreadTimes times;
  std::ifstream status(task + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) times.sleeps = std::stol(line.substr(line.find(':') + 1));
  }
  long long on_cpu = 0;
  long long queued = 0;
  std::ifstream(task + "/schedstat") >> on_cpu >> queued;
  times.on_cpu = std::chrono::nanoseconds(on_cpu);
  times.queued = std::chrono::nanoseconds(queued);
  return times;
}

// A thread's state letter ('S' while it sleeps in a wait).
char thread_state(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() ? '?' : text[name_end + 2];
}

// How long a thread slept between two readings of it.
std::chrono::nanoseconds slept(Clock::time_point from, const ThreadTimes& at_from, Clock::time_point to, const ThreadTimes& at_to) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from) - (at_to.on_cpu - at_from.on_cpu) -
         (at_to.queued - at_from.queued);
}

// What run_child's thread saw: the reply, when it came, and the thread's counts at that moment.
struct Answer {
  Result<ChildExit> exit;
  Clock::time_point at;
  ThreadTimes times;
};

TEST(ChildProcess, AnEndedChildIsAnsweredWithoutAFixedDelay) {
  TestApp t;
  // A live cancel signal, as every command has: the wait must watch it and the child at once.
  auto signal = make_cancel_signal();
  const CancelReceiver& receiver = signal.second;
  // The child closes its pipes and lives on until this test kills it. Once run_child sleeps on
  // its end, it must not wake until then: a wait in steps wakes on its own. When the child ends,
  // run_child must answer without sleeping again: its time between the child's end and the
  // answer is spent on a processor or waiting for one, however loaded the machine. Three
  // rounds, the child living on a little longer in each, so a wait in long steps is met at
  // different points of its step.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::promise<pid_t> started;
    std::promise<pid_t> runner;
    auto run = std::async(std::launch::async, [&] {
      runner.set_value(gettid());
      ChildHandlers handlers;
      handlers.on_stdout = [&](std::string_view chunk) { started.set_value(static_cast<pid_t>(std::stol(std::string(chunk)))); };
      auto exit = run_child(*t.app, {"/bin/sh", {"-c", "echo $$; exec >&- 2>&-; exec /bin/sleep 600"}}, receiver, handlers);
      const auto at = Clock::now();
      return Answer{std::move(exit), at, thread_times("/proc/thread-self")};
    });
    const pid_t tid = runner.get_future().get();
    const pid_t pid = started.get_future().get();
    // Ends the child on every way out, so the answer comes.
    struct EndChild {
      pid_t pid;
      ~EndChild() {
        if (pid > 0) kill(pid, SIGKILL);
      }
    } end_child{pid};
    const std::string task = "/proc/self/task/" + std::to_string(tid);

    // The pipes have closed, and the thread sleeps on: it is waiting for the child's end.
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    ASSERT_TRUE(testing::eventually([&] {
      return !std::filesystem::exists(std::filesystem::symlink_status(fds + "1")) &&
             !std::filesystem::exists(std::filesystem::symlink_status(fds + "2"));
    })) << "the child kept its pipes";
    // Its last reads of the pipes and its wait on the child's end take a few sleeps; a wait in
    // steps takes one more at every step.
    const long closed = thread_times(task).sleeps;
    ASSERT_GE(closed, 0) << "no count of the thread's sleeps";
    ThreadTimes waiting;
    bool wakes = false;
    ASSERT_TRUE(testing::eventually([&] {
      const ThreadTimes first = thread_times(task);
      if (first.sleeps - closed > 10) return wakes = true;
      if (thread_state(tid) != 'S') return false;
      std::this_thread::sleep_for(200ms);
      waiting = thread_times(task);
      return thread_state(tid) == 'S' && waiting.sleeps == first.sleeps;
    })) << "run_child never slept 200 ms without waking";
    ASSERT_FALSE(wakes) << "run_child went to sleep over ten times while the child lived on: its wait wakes on its own";
    // A while in which the child lives on.
    std::this_thread::sleep_for(1s + round * 150ms);

    // The child's end is when this thread, asleep on it, is woken, less its time on a processor
    // and in the run queue since then. The child is killed once this thread sleeps.
    UniqueFd child(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    ASSERT_GE(child.get(), 0) << std::strerror(errno);
    const pid_t self = gettid();
    std::thread killer([&] {
      testing::eventually([&] { return thread_state(self) == 'S'; });
      kill(pid, SIGKILL);
    });
    const ThreadTimes before_end = thread_times("/proc/thread-self");
    const auto asleep = Clock::now();
    pollfd ended{child.get(), POLLIN, 0};
    const int ready = poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(testing::kPatience).count()));
    const auto woken = Clock::now();
    const ThreadTimes after_end = thread_times("/proc/thread-self");
    killer.join();
    ASSERT_EQ(ready, 1) << "the child did not end";
    const auto end = asleep + slept(asleep, before_end, woken, after_end);

    ASSERT_EQ(run.wait_for(kPatience), std::future_status::ready) << "run_child did not answer";
    end_child.pid = -1;
    const Answer answer = run.get();
    ASSERT_TRUE(answer.exit.ok()) << answer.exit.error();
    EXPECT_FALSE(answer.exit->cancelled);
    EXPECT_EQ(answer.exit->code, -1) << "the kill ended it";
    // Time slept from the child's end to the answer: the answer's time, less the time on a
    // processor or waiting for one since run_child went to sleep on the child.
    const double slept_after_ms = std::chrono::duration<double, std::milli>(
        answer.at - end - (answer.times.on_cpu - waiting.on_cpu) - (answer.times.queued - waiting.queued)).count();
    std::printf("run_child slept %ld times after it began to wait on the child, %.1f ms of it after the child's end\n",
                answer.times.sleeps - waiting.sleeps, slept_after_ms);
    EXPECT_EQ(answer.times.sleeps, waiting.sleeps) << "run_child slept again before answering";
    // Only the readings' own grain is left here (a clock tick of processor time not yet
    // counted); a wait in steps longer than the second above leaves the rest of its step.
    EXPECT_LT(slept_after_ms, 100.0) << "run_child slept after the child's end";
  }
  EXPECT_EQ(t.app->child_pids.size(), 0u);
}

TEST(ChildProcess, ACancelAfterThePipesHaveClosedKillsTheChildPromptly) {
  TestApp t;
  auto [sender, receiver] = make_cancel_signal();
  std::promise<pid_t> started;
  auto run = std::async(std::launch::async, [&t, &started, receiver = receiver] {
    ChildHandlers handlers;
    handlers.on_stdout = [&](std::string_view chunk) { started.set_value(static_cast<pid_t>(std::stol(std::string(chunk)))); };
    // Tells its id, closes both pipes, then lives on.
    return run_child(*t.app, {"/bin/sh", {"-c", "echo $$; exec >&- 2>&-; exec /bin/sleep 600"}}, receiver, handlers);
  });
  const pid_t pid = started.get_future().get();
  // Until its pipes have closed, the wait on the child's end has not begun.
  const std::filesystem::path out = "/proc/" + std::to_string(pid) + "/fd/1";
  const auto until = Clock::now() + kPatience;
  while (std::filesystem::exists(std::filesystem::symlink_status(out)) && Clock::now() < until) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(run.wait_for(0ms), std::future_status::timeout) << "run_child ended before its child";
  sender.send();
  // The child would live ten minutes: an answer within the patience is the cancel's.
  if (run.wait_for(kPatience) != std::future_status::ready) {
    kill(pid, SIGKILL);
    FAIL() << "the cancel was not seen";
  }
  auto exit = run.get();
  ASSERT_TRUE(exit.ok()) << exit.error();
  EXPECT_TRUE(exit->cancelled);
  EXPECT_NE(kill(pid, 0), 0) << "the child still runs";
  EXPECT_EQ(t.app->child_pids.size(), 0u);
}

}  // namespace
}  // namespace mirelo
