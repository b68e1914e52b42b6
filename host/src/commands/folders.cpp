// Watched folders: the host keeps the list of folders the person chose, and lists video files
// only inside those, so the page cannot read arbitrary folders.
#include "commands/folders.h"

#include "core/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "commands/commands.h"
#include "commands/pickers.h"
#include "core/app.h"
#include "core/durable_file.h"
#include "core/text.h"

namespace mirelo {

namespace {

namespace fs = std::filesystem;

std::string system_text(int error) { return std::strerror(error); }

bool valid_utf8(std::string_view bytes) { return to_valid_utf8(bytes) == bytes; }

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

Result<std::string> read_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(system_text(errno));
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The extension counts when the name's last "." is not its first character and what follows is
// one of the video extensions, in any ASCII letter case.
bool is_video_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension(name.substr(dot + 1));
  if (!valid_utf8(extension)) return false;
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto& known = video_extensions();
  return std::find(known.begin(), known.end(), extension) != known.end();
}

bool is_listed(const std::vector<std::string>& folders, const std::string& path) {
  return std::find(folders.begin(), folders.end(), path) != folders.end();
}

}  // namespace

std::vector<std::string> load_folders(const fs::path& data_dir) {
  auto text = read_file(data_dir / "folders.json");
  if (!text || !valid_utf8(*text)) return {};
  Json parsed = Json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<std::string> folders;
  for (const auto& entry : parsed) {
    if (!entry.is_string()) return {};
    folders.push_back(entry.get<std::string>());
  }
  return folders;
}

Result<std::nullptr_t> save_folders(const fs::path& data_dir, const std::vector<std::string>& folders) {
  const std::string text = Json(folders).dump(-1, ' ', false, Json::error_handler_t::replace);
  return replace_file(data_dir, "folders.json", text);
}

void remove_folder_entries(std::vector<std::string>& folders, const std::string& path) {
  folders.erase(std::remove(folders.begin(), folders.end(), path), folders.end());
}

Result<Json> pick_folder(App& app, Shell* shell) {
  if (!shell) return Json(nullptr);
  PickRequest request;
  request.folder = true;
  // The dialog stays open as long as the person likes: no lock is held while it is.
  const auto chosen = shell->pick(request);
  if (chosen.empty()) return Json(nullptr);
  const std::string& choice = chosen.front();
  auto path = choice.rfind('/', 0) == 0 ? std::optional<std::string>(choice) : entry_path(choice);
  // A path that is not UTF-8 could not be named again by the page, so it is not taken.
  if (!path || path->empty() || (*path)[0] != '/' || !valid_utf8(*path))
    return Json(nullptr);

  std::lock_guard lock(app.folders_lock);
  auto folders = load_folders(app.data_dir);
  if (is_listed(folders, *path)) return Json(*path);
  folders.push_back(*path);
  if (auto saved = save_folders(app.data_dir, folders); !saved) return fail(saved.error());
  return Json(*path);
}

Result<Json> scan_folder(const App& app, const std::string& path) {
  if (!is_listed(load_folders(app.data_dir), path)) return fail(kFolderNotChosen);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return fail(system_text(errno));
  const int dir_fd = ::dirfd(dir.get());
  const std::string prefix = !path.empty() && path.back() == '/' ? path : path + "/";

  Json entries = Json::array();
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // Hidden names include the resource forks copied beside videos: never uploaded.
    if (name.empty() || name[0] == '.' || !is_video_name(name)) continue;
    struct stat info {};
    // Not following links keeps the scan inside the chosen folder and out of link loops.
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_mtim.tv_sec < 0) continue;
    const std::uint64_t mtime_ms = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
                                   static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
    Json video = Json::object();
    video["name"] = to_valid_utf8(name);
    video["path"] = to_valid_utf8(prefix + std::string(name));
    video["size"] = static_cast<std::uint64_t>(info.st_size);
    video["mtimeMs"] = mtime_ms;
    entries.push_back(std::move(video));
  }
  return entries;
}

Result<std::nullptr_t> forget_folder(App& app, const std::string& path) {
  std::lock_guard lock(app.folders_lock);
  auto folders = load_folders(app.data_dir);
  remove_folder_entries(folders, path);
  return save_folders(app.data_dir, folders);
}

Reply run_pick_folder(Context& c) { return to_reply(pick_folder(c.app, c.call.shell)); }
Reply run_scan_folder(Context& c) { return to_reply(scan_folder(c.app, c.args.text("path"))); }
Reply run_forget_folder(Context& c) { return to_reply(forget_folder(c.app, c.args.text("path"))); }

}  // namespace mirelo
