#pragma once
// The one application record that every command shares.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/operations.h"
#include "core/result.h"
#include "core/settings.h"
#include "net/http_client.h"

namespace mirelo {

struct App {
  std::string api_base;
  std::filesystem::path data_dir;
  Operations operations;
  ChildIds child_pids;
  std::unique_ptr<HttpClient> http_client;
  Settings settings;
  // Serialises the read-change-write of folders.json between a worker and the main thread.
  std::mutex folders_lock;

  std::filesystem::path work_dir() const { return data_dir / "work"; }
  // Folder of ffmpeg, ffprobe and whisper-cli.
  std::filesystem::path tools_dir() const;
};

// Where the data folder lives: $XDG_DATA_HOME (absolute) or ~/.local/share, then the bundle id.
struct HomeEnvironment {
  std::string home;           // empty: not determinable
  std::string xdg_data_home;  // empty or relative: not used
};
HomeEnvironment read_home_environment();
Result<std::filesystem::path> find_data_dir(const HomeEnvironment& env);

// Builds the record: data folder, work folder (with parents), API base, tables, HTTP client.
// A failure's text is the whole fatal message, "Failed to setup app: <error>".
Result<std::unique_ptr<App>> setup_app(Settings settings, const HomeEnvironment& env,
                                       ProxyEnvironment proxies);

// The executable's own folder.
std::filesystem::path executable_dir();

}  // namespace mirelo
