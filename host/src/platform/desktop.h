#pragma once
// What the desktop offers: the computer's name, starting a helper program, opening links.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace mirelo {

// PRETTY_HOSTNAME of a machine-info file (shell-style assignments), or empty.
std::string pretty_hostname(const std::filesystem::path& machine_info = "/etc/machine-info");
// The kernel's host name, or empty.
std::string kernel_hostname();

// Starts argv[0] (found through the search path) with the null device as its standard streams
// and no other inherited descriptor, without waiting; a detached thread reaps it so no finished
// child stays behind. Fails with the system's text when it cannot be started.
Result<bool> start_and_forget(const std::vector<std::string>& argv);

// Opens a link in the person's default handler; answers once it has been handed over.
using LinkOpener = std::function<Result<bool>(const std::string& uri)>;
// GIO's default handler for the link's scheme.
LinkOpener default_link_opener();

}  // namespace mirelo
