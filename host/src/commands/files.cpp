// The work folder: every intermediate file of the pipeline lives there, and the page reaches it
// only through these commands.
#include "commands/files.h"

#include "core/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "commands/commands.h"
#include "core/app.h"
#include "core/text.h"

namespace mirelo {

namespace {

namespace fs = std::filesystem;

std::string system_text(int error) { return std::strerror(error); }
Error last_error() { return fail(system_text(errno)); }

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Path components as the guard sees them: repeated separators count as one, a trailing one is
// ignored, "." is dropped unless it opens a relative path; "/" stands for the root.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') out.push_back("/");
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    if (end > i) {
      std::string_view name = path.substr(i, end - i);
      if (name != "." || (i == 0 && out.empty())) out.push_back(name);
    }
    i = end;
  }
  return out;
}

bool valid_utf8(std::string_view bytes) { return to_valid_utf8(bytes) == bytes; }

// Reads from the descriptor to its end, or until more than `limit` bytes arrived, straight into
// the buffer the caller keeps (a segment is megabytes: no second buffer, no copy). The buffer
// starts at the expected size plus one byte, so a file that did not change is read in one go
// and its end is seen at once.
template <class Buffer>
Result<Buffer> read_fd(int fd, std::uint64_t limit, std::uint64_t expected) {
  Buffer data;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(expected, limit) + 1);
  data.resize(std::max<std::size_t>(want, 4096));
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      if (used > limit) break;
      data.resize(std::min<std::uint64_t>(data.size() * 2, limit + 1));
    }
    ssize_t n = read(fd, data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  data.resize(used);
  return data;
}

constexpr std::uint64_t kNoLimit = static_cast<std::uint64_t>(-1) / 2;

Result<Bytes> read_checked(const App& app, const std::string& path, const char* extension,
                           std::uint64_t limit, const char* refused) {
  auto checked = work_path(app, path);
  if (!checked) return fail(checked.error());
  bool extension_ok = path_extension(path) == std::optional<std::string>(extension);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return last_error();
  if (!extension_ok || static_cast<std::uint64_t>(info.st_size) > limit) return fail(refused);
  UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return last_error();
  // Bounded even when the file grew since it was measured, or is a device that never ends.
  auto data = read_fd<Bytes>(file.get(), limit, static_cast<std::uint64_t>(info.st_size));
  if (data && data->size() > limit) return fail(refused);
  return data;
}

Result<std::string> read_file(const std::string& path) {
  if (has_nul(path)) return fail(kNulText);
  UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return last_error();
  struct stat info {};
  std::uint64_t expected = fstat(file.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return read_fd<std::string>(file.get(), kNoLimit, expected);
}

}  // namespace

Result<std::string> read_at_most(int fd, std::uint64_t limit, std::uint64_t expected) {
  return read_fd<std::string>(fd, limit, expected);
}

Result<std::string> work_path(const App& app, const std::string& path) {
  const auto parts = components(path);
  for (auto part : parts)
    if (part == "..") return fail(kOutsideWork);
  const std::string work = app.work_dir().string();
  const auto base = components(work);
  if (parts.size() <= base.size()) return fail(kOutsideWork);
  for (std::size_t i = 0; i < base.size(); ++i)
    if (parts[i] != base[i]) return fail(kOutsideWork);
  if (has_nul(path)) return fail(kNulText);
  return path;
}

std::optional<std::string> path_extension(std::string_view path) {
  const auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  std::string_view name = parts.back();
  if (name == "/" || name == "." || name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view extension = name.substr(dot + 1);
  if (!valid_utf8(extension)) return std::nullopt;
  return std::string(extension);
}

Result<std::nullptr_t> make_dir(const App& app, const std::string& path) {
  auto checked = work_path(app, path);
  if (!checked) return fail(checked.error());
  std::error_code error;
  fs::create_directories(path, error);  // 0777 less the umask
  if (error) return fail(error.message());
  return nullptr;
}

Result<std::nullptr_t> remove_dir(const App& app, const std::string& path) {
  auto checked = work_path(app, path);
  if (!checked) return fail(checked.error());
  // A trailing "/" or "/." would make the system resolve a link at the path; the link itself
  // is what the path names.
  std::string target = path;
  for (;;) {
    if (target.size() > 1 && target.back() == '/') {
      target.pop_back();
    } else if (target.size() > 2 && target.ends_with("/.")) {
      target.resize(target.size() - 2);
    } else {
      break;
    }
  }
  struct stat info {};
  if (lstat(target.c_str(), &info) != 0) {
    if (errno == ENOENT) return nullptr;  // already gone
    return last_error();
  }
  // A link is removed itself, never followed; a regular file is not a folder.
  if (S_ISLNK(info.st_mode)) {
    if (unlink(target.c_str()) != 0 && errno != ENOENT) return last_error();
    return nullptr;
  }
  if (!S_ISDIR(info.st_mode)) return fail(system_text(ENOTDIR));
  std::error_code error;
  fs::remove_all(target, error);  // does not descend into links inside the tree
  if (error) return fail(error.message());
  return nullptr;
}

Result<Json> list_dir(const App& app, const std::string& path) {
  auto checked = work_path(app, path);
  if (!checked) return fail(checked.error());
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return last_error();
  Json entries = Json::array();
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno != 0) return last_error();
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (fstatat(dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    if (!S_ISREG(info.st_mode)) continue;
    Json item = Json::object();
    item["name"] = to_valid_utf8(name);
    item["size"] = static_cast<std::uint64_t>(info.st_size);
    entries.push_back(std::move(item));
  }
  return entries;
}

Result<std::string> read_text(const App& app, const std::string& path) {
  auto checked = work_path(app, path);
  if (!checked) return fail(checked.error());
  auto text = read_file(path);
  if (!text) return text;
  if (!valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return text;
}

Result<std::nullptr_t> write_text(const App& app, const std::string& path, const std::string& text) {
  auto checked = work_path(app, path);
  if (!checked) return fail(checked.error());
  UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return last_error();
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(file.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return nullptr;
}

Json stat_path(const std::string& path) {
  if (has_nul(path)) return nullptr;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return nullptr;
  if (info.st_mtim.tv_sec < 0) return nullptr;  // before 1970
  Json reply = Json::object();
  reply["size"] = static_cast<std::uint64_t>(info.st_size);
  reply["mtimeMs"] = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
                     static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
  // A FIFO, socket or device under a video's name would block the first program that opens it.
  reply["regular"] = S_ISREG(info.st_mode);
  return reply;
}

Result<std::uint64_t> free_bytes(const App& app) {
  std::error_code error;
  fs::create_directories(app.data_dir, error);
  if (error) return fail(error.message());
  struct statvfs info {};
  if (statvfs(app.data_dir.c_str(), &info) != 0) return last_error();
  return static_cast<std::uint64_t>(info.f_frsize) * static_cast<std::uint64_t>(info.f_bavail);
}

Result<Bytes> read_segment(const App& app, const std::string& path) {
  return read_checked(app, path, "ts", kSegmentLimit, kSegmentRefused);
}

Result<Bytes> read_image(const App& app, const std::string& path) {
  return read_checked(app, path, "jpg", kImageLimit, kImageRefused);
}

Reply run_make_dir(Context& c) { return to_reply(make_dir(c.app, c.args.text("path"))); }
Reply run_remove_dir(Context& c) { return to_reply(remove_dir(c.app, c.args.text("path"))); }
Reply run_list_dir(Context& c) { return to_reply(list_dir(c.app, c.args.text("path"))); }
Reply run_read_text(Context& c) { return to_reply(read_text(c.app, c.args.text("path"))); }
Reply run_write_text(Context& c) {
  return to_reply(write_text(c.app, c.args.text("path"), c.args.text("text")));
}
Reply run_stat_path(Context& c) { return Reply::of(stat_path(c.args.text("path"))); }
Reply run_free_bytes(Context& c) { return to_reply(free_bytes(c.app)); }
Reply run_read_segment(Context& c) { return to_reply(read_segment(c.app, c.args.text("path"))); }
Reply run_read_image(Context& c) { return to_reply(read_image(c.app, c.args.text("path"))); }

}  // namespace mirelo
