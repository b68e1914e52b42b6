/*
 * Reads the computer's name from a machine-info file or from the kernel, starts helper programs
 * without waiting for them, and opens links through GIO. pretty_hostname scans the file line by
 * line and hands each PRETTY_HOSTNAME value to unquote. start_and_forget spawns through the search
 * path with the standard streams on the null device, then leaves a detached thread to reap the
 * child. default_link_opener wraps GIO's launcher in a LinkOpener that turns a GError into its
 * message.
 */
#include "platform/desktop.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace mirelo {

namespace {
// The value of a shell-style assignment: quotes removed, backslash escapes resolved.
std::string unquote(std::string_view text) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else out.push_back(c);
    } else if (c == '\\' && i + 1 < text.size()) {
      out.push_back(text[++i]);
    } else if (quote == '"') {
      if (c == '"') quote = 0;
      else out.push_back(c);
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      out.push_back(c);
    }
  }
  return out;
}
}  // namespace

std::string pretty_hostname(const std::filesystem::path& machine_info) {
  std::ifstream in(machine_info, std::ios::binary);
  std::string found;
  for (std::string line; std::getline(in, line);) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::string_view rest = std::string_view(line).substr(start);
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    if (rest.substr(0, key.size()) != key) continue;
    std::string_view value = rest.substr(key.size());
    // Trailing carriage returns, blanks and tabs are dropped, so a file with CRLF line ends or a
    // padded line gives the same value.
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    found = unquote(value);  // the last assignment counts
  }
  return found;
}

std::string kernel_hostname() {
  char name[HOST_NAME_MAX + 1] = {0};
  // Passing one byte less than the buffer keeps its last byte zero, so the name is terminated even
  // if the kernel's name was cut short.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

Result<bool> start_and_forget(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail(std::system_category().message(EINVAL));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 0, 1 and 2 open the null device, stdin for reading and the others for writing.
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp answers its error number instead of setting errno, so rc supplies the message.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(std::system_category().message(rc));
  // Waiting on this pid, retried after EINTR, keeps the finished child from staying behind.
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

LinkOpener default_link_opener() {
  return [](const std::string& uri) -> Result<bool> {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      std::string text = error && error->message ? error->message : "no se pudo abrir el enlace";
      if (error) g_error_free(error);
      return fail(text);
    }
    return true;
  };
}

}  // namespace mirelo
