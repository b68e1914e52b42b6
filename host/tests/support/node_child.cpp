/*
 * Runs a Node script as a child process wired to two pipes. The constructor spawns it, keeps the
 * write end of its standard input and the read end of its standard output, and blocks until the
 * first output line arrives and parses as a JSON object. stop() is shared by the destructor and
 * every failing constructor path, so it must cope with a child that never started and with
 * descriptors that are already closed.
 */
#include "support/node_child.h"
#include "support/read_line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace mirelo::testing {

std::filesystem::path repo_dir() { return std::filesystem::path(MIRELO_REPO_DIR); }

// Reads the whole file in binary; a file that cannot be opened yields no characters, so the result
// is empty.
std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

NodeChild::NodeChild(const std::filesystem::path& script, const std::vector<std::string>& args,
                     std::chrono::milliseconds wait) {
  int in_pipe[2], out_pipe[2];
  // Both pipes are close-on-exec, so only the dup2'd copies on descriptors 0 and 1 reach node, and
  // the parent's ends do not leak into it.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::vector<std::string> argv_text{"node", script.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here so that node sees end of input once stdin_fd_ closes, and
  // read_line sees end of file if node exits.
  close(in_pipe[0]);
  close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  // On spawn failure pid_ is cleared so stop() only closes the two pipe ends and waits for no
  // process.
  if (rc != 0) {
    pid_ = -1;
    stop();
    throw std::runtime_error("could not start node: " + std::string(strerror(rc)));
  }

  std::string line = read_line(stdout_fd_, wait);
  // Parsing without exceptions turns bad text into a non-object value, so an empty or malformed
  // line fails the same check below.
  if (!line.empty()) info_ = Json::parse(line, nullptr, false);
  if (!info_.is_object()) {
    stop();
    throw std::runtime_error("no start-up line from " + script.string() + ": " + line);
  }
}

NodeChild::~NodeChild() { stop(); }

void NodeChild::stop() {
  if (stdin_fd_ >= 0) close(stdin_fd_);  // the script ends when its input closes
  stdin_fd_ = -1;
  if (pid_ > 0) {
    bool gone = false;
    // Polls waitpid every 10 ms until the child is reaped or the limit passes; reaping also keeps
    // the child from lingering as a zombie.
    auto wait_gone = [&](std::chrono::milliseconds limit) {
      auto deadline = std::chrono::steady_clock::now() + limit;
      while (!gone && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) gone = true;
        else usleep(10'000);
      }
    };
    // Escalates: up to 3 s for a clean exit after input closes, 3 s more after SIGTERM, then
    // SIGKILL with a blocking wait.
    wait_gone(std::chrono::seconds(3));
    if (!gone) {
      kill(pid_, SIGTERM);
      wait_gone(std::chrono::seconds(3));
    }
    if (!gone) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
  stdout_fd_ = -1;
}

}  // namespace mirelo::testing
