#pragma once
// A real App in a throw-away home folder, and a synchronous way to call the router.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app.h"
#include "core/router.h"
#include "support/patience.h"

namespace mirelo::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whole files for fixtures, as bytes.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

struct TestApp {
  TempDir home;
  std::unique_ptr<App> app;
  explicit TestApp(Settings settings = {});
};

// Routes one call and waits for its reply (tasks included).
struct CallResult {
  bool routed = false;
  Reply reply;
};
CallResult call(App& app, const std::string& name, std::variant<Json, Bytes> payload = Json::object(),
                std::map<std::string, std::string> headers = {},
                std::shared_ptr<ChannelSink> channels = nullptr, Shell* shell = nullptr,
                std::chrono::milliseconds timeout = kPatience);

}  // namespace mirelo::testing
