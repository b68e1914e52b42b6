#pragma once
// Child processes for the external programs: started without a shell, standard input from the
// null device, no other inherited descriptor, both pipes read to their end, always reaped, and
// killed with the host however it ends (a crash or SIGKILL included).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/operations.h"
#include "core/result.h"

namespace mirelo {

struct App;

struct ChildCommand {
  std::filesystem::path program;    // absolute path; no search
  std::vector<std::string> args;    // without the program name
  std::uint64_t data_limit = 0;     // bytes of heap and other private data the child may hold; 0: the host's own limit
};

struct ChildHandlers {
  std::function<void(std::string_view)> on_stdout;  // raw chunks, in order
  std::function<void(std::string_view)> on_stderr;
};

struct ChildExit {
  bool cancelled = false;  // the cancel side of the race won; the child was killed
  int code = -1;           // exit status, or -1 when a signal ended it
};

// Runs the child to its end, or until `cancel` reports a value (the child is then killed). The
// child's id is held in App's child set while it runs. Fails only when the child cannot start,
// with the system's text.
Result<ChildExit> run_child(App& app, const ChildCommand& command, const CancelReceiver& cancel,
                            const ChildHandlers& handlers);

// Starts the program with standard input from the null device, standard output and error on
// the two descriptors, no other descriptor and default signal handling. Its parent is one
// thread that lives as long as the process, so the child gets SIGKILL when the host ends and
// not when the calling thread does. The caller waits for it. Fails with the system's text.
Result<pid_t> start_child(const ChildCommand& command, int stdout_fd, int stderr_fd);

namespace detail {

// Everything the new process needs, prepared beforehand: between its creation and the exec it
// runs on memory shared with the host and makes nothing but system calls.
struct ExecPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdout_fd = -1;
  int stderr_fd = -1;
  pid_t parent = -1;  // the host's process id, read before the child was made
  std::uint64_t data_limit = 0;  // RLIMIT_DATA set before the exec; 0 keeps the host's
  int error = 0;      // set by the child when the exec fails
};

// The child's side: arms the death signal, ends at once when the host is already gone (the
// signal would never come), sets up the descriptors and execs. Never returns.
[[noreturn]] void exec_child(ExecPlan& plan);

}  // namespace detail

}  // namespace mirelo
