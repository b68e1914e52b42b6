/*
 * Builds the shared App record at start-up. read_home_environment gathers HOME (or the password
 * database's entry) and XDG_DATA_HOME, and find_data_dir turns them into the data folder.
 * setup_app takes that folder, creates the work folder under it, trims the API base and makes the
 * HTTP client, failing before any later step if an earlier one fails.
 */
#include "core/app.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace mirelo {

std::filesystem::path executable_dir() {
  std::error_code error;
  // Linux-only link to the running binary; if it cannot be read, an empty path comes back rather
  // than an error.
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

std::filesystem::path App::tools_dir() const {
  return settings.tools_dir.empty() ? executable_dir() : settings.tools_dir;
}

HomeEnvironment read_home_environment() {
  HomeEnvironment env;
  // A set, non-empty HOME wins; otherwise the real user's home from the password database; if
  // neither exists, home stays empty and find_data_dir fails.
  if (const char* home = std::getenv("HOME"); home && *home) {
    env.home = home;
  } else if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) {
    env.home = entry->pw_dir;
  }
  if (const char* xdg = std::getenv("XDG_DATA_HOME")) env.xdg_data_home = xdg;
  return env;
}

Result<std::filesystem::path> find_data_dir(const HomeEnvironment& env) {
  std::filesystem::path xdg(env.xdg_data_home);
  // A relative value is ignored: XDG_DATA_HOME="data" falls through to ~/.local/share.
  if (!env.xdg_data_home.empty() && xdg.is_absolute()) return xdg / kBundleId;
  if (env.home.empty()) return fail("no se pudo determinar la carpeta personal");
  return std::filesystem::path(env.home) / ".local" / "share" / kBundleId;
}

Result<std::unique_ptr<App>> setup_app(Settings settings, const HomeEnvironment& env,
                                       ProxyEnvironment proxies) {
  const std::string prefix = "Failed to setup app: ";
  auto data_dir = find_data_dir(env);
  if (!data_dir) return fail(prefix + data_dir.error());

  auto app = std::make_unique<App>();
  app->data_dir = *data_dir;
  std::error_code error;
  std::filesystem::create_directories(app->work_dir(), error);  // 0777 less the umask
  if (error) return fail(prefix + error.message());

  app->api_base = settings.api_base;
  while (!app->api_base.empty() && app->api_base.back() == '/') app->api_base.pop_back();

  // HttpClient::create reads settings before they are moved into the record, so this order must
  // hold.
  auto client = HttpClient::create(settings, std::move(proxies));
  if (!client) return fail(prefix + client.error());
  app->http_client = std::move(*client);
  app->settings = std::move(settings);
  return app;
}

}  // namespace mirelo
