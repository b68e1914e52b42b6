#pragma once
// A Node script run as a child for the length of a test: it prints one JSON line with its
// addresses, and stops when its standard input closes (or, failing that, on SIGTERM/SIGKILL).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "support/patience.h"

namespace mirelo::testing {

class NodeChild {
 public:
  // Starts `node <script> <args...>` (node found on PATH) and waits for its first line.
  // Throws std::runtime_error when it cannot start or prints no JSON line in time.
  NodeChild(const std::filesystem::path& script, const std::vector<std::string>& args,
            std::chrono::milliseconds wait = kPatience);
  ~NodeChild();
  NodeChild(const NodeChild&) = delete;
  NodeChild& operator=(const NodeChild&) = delete;

  const Json& info() const { return info_; }
  pid_t pid() const { return pid_; }

 private:
  void stop();
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  Json info_;
};

// The repository's root folder.
std::filesystem::path repo_dir();

// The PEM text of a file; empty when it cannot be read.
std::string read_file_text(const std::filesystem::path& path);

}  // namespace mirelo::testing
