/*
 * Starts a private dbus-daemon, then a gnome-keyring-daemon on that bus with its home, data and
 * runtime folders inside the temporary directory, and waits until the keyring owns the Secret
 * Service name. The order matters: the bus address is read first and set in this process's
 * environment, and the keyring receives it explicitly in its own environment. Each failure path
 * stops whatever was already started, and the destructor stops the keyring before the bus it talks
 * on.
 */
#include "support/secret_service.h"
#include "support/patience.h"
#include "support/read_line.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace mirelo::testing {

namespace {

struct Spawned {
  pid_t pid = -1;
  int in = -1;   // the child's standard input
  int out = -1;  // the child's standard output
};

// Spawns argv[0] from PATH with the given environment and pipes on its standard input and output,
// and returns the parent's ends; the caller owns both descriptors and the process.
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Spawned child;
  int rc = posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  child.in = in_pipe[1];
  child.out = out_pipe[0];
  if (rc != 0) {
    close(child.in);
    close(child.out);
    throw std::runtime_error("could not start " + argv[0] + ": " + strerror(rc));
  }
  return child;
}

// Copies this process's environment, drops any entry whose name is overridden and appends the
// overrides, so each name appears once; no overrides give an unchanged copy.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : overrides) replaced = replaced || key == name;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [key, value] : overrides) env.push_back(key + "=" + value);
  return env;
}

// Sends SIGTERM, polls for up to 300 × 10 ms = 3 s, then kills and reaps; non-positive pids are
// ignored, so unset fields are harmless.
void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Asks the bus daemon with a 2 s timeout; a failed call counts as not owned, so eventually() keeps
// retrying.
bool name_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

PrivateSecretService::PrivateSecretService() {
  namespace fs = std::filesystem;
  const fs::path home = dir_.path() / "home", data = dir_.path() / "data", runtime = dir_.path() / "run";
  for (const auto& p : {home, data, runtime}) fs::create_directories(p);
  // The runtime folder is limited to its owner (mode 0700).
  fs::permissions(runtime, fs::perms::owner_all);

  // The bus is spawned with the unchanged environment, before DBUS_SESSION_BUS_ADDRESS is set
  // below.
  Spawned bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address"}, environment_with({}));
  bus_ = bus.pid;
  close(bus.in);
  // With --print-address the daemon writes its address as its first line; its standard input is
  // unused and already closed.
  address_ = read_line(bus.out, kPatience);
  close(bus.out);
  if (address_.empty()) {
    stop(bus_);
    throw std::runtime_error("dbus-daemon printed no address");
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

  // --unlock reads the password from standard input and creates the login keyring with it.
  Spawned keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                          environment_with({{"DBUS_SESSION_BUS_ADDRESS", address_},
                                            {"HOME", home.string()},
                                            {"XDG_DATA_HOME", data.string()},
                                            {"XDG_RUNTIME_DIR", runtime.string()}}));
  keyring_ = keyring.pid;
  // The password is written without a newline and the pipe is then closed, so the daemon reads end
  // of input right after it.
  [[maybe_unused]] auto written = write(keyring.in, "test", 4);
  close(keyring.in);
  keyring_out_ = keyring.out;  // kept open: a closed pipe would end the daemon at its first line

  // Wait until the keyring owns the Secret Service's name, on a connection of our own.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  // A null connection skips the wait and counts as not ready.
  const bool ready = connection && eventually([&] { return name_has_owner(connection, "org.freedesktop.secrets"); });
  if (connection) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  if (!ready) {
    close(keyring_out_);
    stop(keyring_);
    stop(bus_);
    throw std::runtime_error("gnome-keyring-daemon did not take the Secret Service name");
  }
}

PrivateSecretService::~PrivateSecretService() {
  // The keyring stops before the bus, and the kept output pipe is closed last.
  stop(keyring_);
  stop(bus_);
  if (keyring_out_ >= 0) close(keyring_out_);
}

}  // namespace mirelo::testing
