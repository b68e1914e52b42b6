/*
 * Tests the table of running operations and the children started for them. register_op files a
 * cancel receiver under an id. cancel_op, through the router or called directly, cancels that
 * receiver and removes its entry. OperationScope registers on construction and removes its id on
 * the way out. run_child records a child's pid in child_pids while it runs and kills it when its
 * receiver is cancelled. kill_children kills every registered child and empties the set.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/operations.h"
#include "core/process.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

using testing::call;
using testing::TestApp;
using State = CancelReceiver::State;

// Through the router, cancel_op always answers null with no error, whether or not the id is
// registered.
void cancel_through_router(App& app, const std::string& id) {
  auto result = call(app, "cancel_op", Json{{"opId", id}});
  ASSERT_TRUE(result.routed);
  ASSERT_FALSE(result.reply.is_error());
  EXPECT_TRUE(result.reply.json.is_null());
}

TEST(Operations, CancelOfAnUnusedIdChangesNothing) {
  TestApp t;
  auto rx = register_op(*t.app, "1-1");
  cancel_through_router(*t.app, "never-used");
  // An unknown id touches no entry, so the registered receiver stays Pending.
  EXPECT_EQ(rx.state(), State::Pending);
  EXPECT_EQ(t.app->operations.size(), 1u);
}

TEST(Operations, CancelTwiceCancelsOnceAndEmptiesTheTable) {
  TestApp t;
  auto rx = register_op(*t.app, "1-1");
  cancel_through_router(*t.app, "1-1");
  EXPECT_EQ(rx.state(), State::Cancelled);
  EXPECT_EQ(t.app->operations.size(), 0u);
  // The first cancel removed the entry, so the second finds nothing and the state stays Cancelled.
  cancel_through_router(*t.app, "1-1");
  EXPECT_EQ(rx.state(), State::Cancelled);
}

TEST(Operations, CancelBeforeRegistrationIsLost) {
  TestApp t;
  cancel_through_router(*t.app, "1-1");
  // No cancel is remembered for an id that is not yet registered, so the later registration starts
  // Pending.
  auto rx = register_op(*t.app, "1-1");
  EXPECT_EQ(rx.state(), State::Pending);
}

TEST(Operations, SecondRegistrationLeavesTheFirstRunningAndUncancellable) {
  TestApp t;
  auto first = register_op(*t.app, "1-1");
  auto second = register_op(*t.app, "1-1");
  // Registering the same id again closes the first receiver and files the second in its place, so
  // a cancel reaches only the second.
  EXPECT_EQ(first.state(), State::Closed);
  EXPECT_EQ(second.state(), State::Pending);
  cancel_through_router(*t.app, "1-1");
  EXPECT_EQ(first.state(), State::Closed);
  EXPECT_EQ(second.state(), State::Cancelled);
}

TEST(Operations, ScopeRemovesWhateverIsFiledUnderItsIdOnTheWayOut) {
  TestApp t;
  {
    OperationScope op(*t.app, "1-1");
    EXPECT_TRUE(t.app->operations.contains("1-1"));
  }
  EXPECT_EQ(t.app->operations.size(), 0u);
}

TEST(Operations, CancelWakesAWaiterAndItsDescriptor) {
  auto [tx, rx] = make_cancel_signal();
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tx.send();
  });
  EXPECT_EQ(rx.wait_for(testing::kPatience), State::Cancelled);
  sender.join();
  pollfd fd{rx.fd(), POLLIN, 0};
  // After send, the receiver's descriptor polls readable at once, so a poll loop can watch it
  // together with other descriptors.
  EXPECT_EQ(poll(&fd, 1, 0), 1);
}

TEST(Operations, FinishWithACancelPendingIsDecidedByACoin) {
  TestApp t;
  int cancel_won = 0;
  for (int i = 0; i < 200; ++i) {
    OperationScope op(*t.app, "race");
    t.app->operations.cancel_op("race");
    // The cancel is already pending when the scope ends each round. Over 200 rounds, both answers
    // of cancel_wins_at_finish must occur.
    cancel_won += op.cancel_wins_at_finish();
  }
  // Both outcomes occur; with 200 fair flips the odds of a miss are 2^-199.
  EXPECT_GT(cancel_won, 0);
  EXPECT_LT(cancel_won, 200);
}

bool process_alive(pid_t pid) { return kill(pid, 0) == 0; }

TEST(Operations, CancellingARealChildKillsItAndEmptiesBothTables) {
  TestApp t;
  std::promise<pid_t> started;
  auto run = std::async(std::launch::async, [&] {
    OperationScope op(*t.app, "9-1");
    // `sh -c 'echo $$; exec sleep 30'` tells us the id the sleep will have.
    ChildHandlers handlers;
    bool told = false;
    handlers.on_stdout = [&](std::string_view chunk) {
      if (!told) {
        told = true;
        // Only the first chunk is used: it is the shell's pid printed by echo. exec keeps that
        // pid, so it is also the pid of the sleep.
        started.set_value(static_cast<pid_t>(std::stol(std::string(chunk))));
      }
    };
    return run_child(*t.app, {"/bin/sh", {"-c", "echo $$; exec sleep 30"}}, op.receiver(), handlers);
  });
  pid_t pid = started.get_future().get();
  // While it runs, the child's pid is filed in child_pids.
  EXPECT_TRUE(t.app->child_pids.contains(static_cast<std::uint32_t>(pid)));
  cancel_through_router(*t.app, "9-1");
  auto outcome = run.get();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(outcome->cancelled);
  // kill with signal 0 fails once the child has been killed and reaped.
  EXPECT_FALSE(process_alive(pid));
  EXPECT_EQ(t.app->operations.size(), 0u);
  EXPECT_EQ(t.app->child_pids.size(), 0u);
}

TEST(Operations, ChildEndsNormallyWithItsCodeOrMinusOneForASignal) {
  TestApp t;
  CancelReceiver none;
  auto ok = run_child(*t.app, {"/bin/sh", {"-c", "exit 3"}}, none, {});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->code, 3);
  auto killed = run_child(*t.app, {"/bin/sh", {"-c", "kill -9 $$"}}, none, {});
  ASSERT_TRUE(killed.ok());
  // A child ended by a signal reports code -1, not the signal's number.
  EXPECT_EQ(killed->code, -1);
  auto missing = run_child(*t.app, {"/nonexistent/tool", {}}, none, {});
  // A program that cannot start is an error Result, not an exit code.
  EXPECT_FALSE(missing.ok());
}

TEST(Operations, KillChildrenKillsEveryRegisteredChild) {
  TestApp t;
  pid_t children[2];
  for (pid_t& pid : children) {
    pid = fork();
    if (pid == 0) {
      execl("/bin/sleep", "sleep", "30", nullptr);
      _exit(127);
    }
    // The children are forked here and filed by hand, so kill_children is tested apart from
    // run_child.
    t.app->child_pids.insert(static_cast<std::uint32_t>(pid));
  }
  kill_children(*t.app);
  EXPECT_EQ(t.app->child_pids.size(), 0u);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Each child must end by SIGKILL, not by exiting from sleep.
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  }
}

TEST(Operations, KillChildrenWithNoChildrenRunsNothing) {
  TestApp t;
  kill_children(*t.app);
  EXPECT_EQ(t.app->child_pids.size(), 0u);
}

}  // namespace
}  // namespace mirelo
