/*
 * Provides the fixtures declared in test_app.h: a throw-away folder made with mkdtemp and removed
 * with everything in it, helpers that write or read a whole file, a TestApp whose home is that
 * folder, and call(). call() turns the router's reply callback into a blocking wait: the Call's
 * callback fills a promise, dispatch_command routes the call, and the caller waits up to the
 * timeout for the matching future.
 */
#include "support/test_app.h"

#include <stdlib.h>

#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

namespace mirelo::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mirelo-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer itself, so the pattern is passed through data() and,
  // on success, holds the path of the folder just made.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Owner rights are added back before removal, so remove_all can still enter and empty a folder
  // whose permissions were narrowed; errors are ignored because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TestApp::TestApp(Settings settings) {
  HomeEnvironment env{home.path().string(), ""};
  auto made = setup_app(std::move(settings), env, ProxyEnvironment{});
  if (!made) throw std::runtime_error(made.error());
  app = std::move(*made);
}

CallResult call(App& app, const std::string& name, std::variant<Json, Bytes> payload,
                std::map<std::string, std::string> headers, std::shared_ptr<ChannelSink> channels,
                Shell* shell, std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  Call c;
  c.name = name;
  c.payload = std::move(payload);
  c.headers = std::move(headers);
  c.channels = std::move(channels);
  c.shell = shell;
  // The lambda holds the promise by shared pointer, so it stays alive even when call() has already
  // thrown on the timeout and the reply comes later.
  c.reply = [promise](Reply reply) { promise->set_value(std::move(reply)); };
  CallResult result;
  result.routed = dispatch_command(app, std::move(c));
  // An unrouted call has no reply to wait for; reply stays default-constructed.
  if (!result.routed) return result;
  if (future.wait_for(timeout) != std::future_status::ready) throw std::runtime_error("no reply from " + name);
  result.reply = future.get();
  return result;
}

}  // namespace mirelo::testing
