#pragma once
// Child processes for the external programs: started without a shell, standard input from the
// null device, no other inherited descriptor, both pipes read to their end, always reaped.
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

}  // namespace mirelo
