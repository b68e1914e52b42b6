#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// How many times the calling thread has gone to sleep of its own accord (a wait, a poll, a
// timer): a load on the machine adds involuntary switches, never these.
long voluntary_switches() {
  std::ifstream status("/proc/thread-self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

TEST(ChildProcess, AnEndedChildIsAnsweredWithoutAFixedDelay) {
  TestApp t;
  // A live cancel signal, as every command has: the wait must watch it and the child at once.
  auto signal = make_cancel_signal();
  const CancelReceiver& receiver = signal.second;
  // The child closes its pipes and ends a second later: a wait that sleeps in steps, or polls on
  // a timer, wakes many times in that second; one that waits on the child's end wakes once.
  // Starting it and reading its pipes to their end take a few sleeps more.
  const auto before = voluntary_switches();
  ASSERT_GE(before, 0) << "no count of the thread's sleeps";
  auto exit = run_child(*t.app, {"/bin/sh", {"-c", "exec >&- 2>&-; exec /bin/sleep 1"}}, receiver, {});
  const long sleeps = voluntary_switches() - before;
  ASSERT_TRUE(exit.ok()) << exit.error();
  EXPECT_EQ(exit->code, 0);
  EXPECT_FALSE(exit->cancelled);
  std::printf("run_child slept %ld times for a child that ended a second after its pipes\n", sleeps);
  // A 100 ms step would sleep ten times in the second.
  EXPECT_LE(sleeps, 6);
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
