#pragma once
// The folders the person chose for watching (folders.json in the data folder) and the commands
// that pick, scan and forget them. The list is the guard: only a chosen folder is ever listed.
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/router.h"

namespace mirelo {
struct App;

inline constexpr const char* kFolderNotChosen = "Carpeta no elegida";

// The stored list; a missing, unreadable or damaged file is an empty list.
std::vector<std::string> load_folders(const std::filesystem::path& data_dir);
// Writes the list compact through a temporary file, flushed and renamed over folders.json, so a
// crash leaves the old list or the new one. The data folder must exist.
Result<std::nullptr_t> save_folders(const std::filesystem::path& data_dir,
                                    const std::vector<std::string>& folders);
// Drops every entry equal to `path` byte for byte; the rest keep their order.
void remove_folder_entries(std::vector<std::string>& folders, const std::string& path);

// The chosen folder's path, appended to the list when new; null when the person cancels or the
// choice is not a local path that can be written as text.
Result<Json> pick_folder(App& app, Shell* shell);
// The video files directly inside a chosen folder (array of VideoEntry), in listing order.
Result<Json> scan_folder(const App& app, const std::string& path);
Result<std::nullptr_t> forget_folder(App& app, const std::string& path);

}  // namespace mirelo
