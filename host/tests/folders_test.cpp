/*
 * Tests the chosen-folder commands, whose list lives as a JSON array in "folders.json" in the data
 * folder. `pick_folder` asks a `Shell` chooser and appends, `forget_folder` removes, and
 * `scan_folder` lists videos only in a folder whose text is on the list. `load_folders` turns any
 * unreadable list into an empty one, `save_folders` must leave either the old or the new list when
 * killed, and a pick and a forget running at once must not lose each other's change.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "commands/folders.h"
#include "support/fake_shell.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::TempDir;
using testing::TestApp;
using testing::read_file;
using testing::write_file;

// `AT_SYMLINK_NOFOLLOW` sets the time on a link itself rather than its target. Access and
// modification times are both set.
void set_mtime(const fs::path& path, time_t seconds, long nanoseconds) {
  timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

using testing::FakeShell;

// Passing no shell stands for having no window to ask.
Reply run(App& app, const std::string& name, Json args, Shell* shell = nullptr) {
  auto result = call(app, name, std::move(args), {}, nullptr, shell);
  EXPECT_TRUE(result.routed) << name;
  return result.reply;
}

fs::path folders_file(const App& app) { return app.data_dir / "folders.json"; }

// Video extensions match in any case here, unlike the file commands. Only regular files directly
// inside the folder are listed, and the links, the looping link and the pipe are left out.
TEST(Folders, ScanListsChosenVideosOneLevelDeepInListingOrder) {
  TestApp t;
  TempDir media;
  const fs::path dir = media.path() / "clips";
  fs::create_directories(dir / "sub.mkv");
  write_file(dir / "sub.mkv" / "inner.mp4", "deep");
  write_file(folders_file(*t.app), Json({dir.string()}).dump());

  struct Case {
    std::string name;
    std::string bytes;
    bool listed;
    std::string listed_name;  // as the page sees it
  };
  const std::vector<Case> cases = {
      {"upper.MP4", "abc", true, "upper.MP4"},
      {"lower.mov", "abcdef", true, "lower.mov"},
      {"mixed.WeBm", "", true, "mixed.WeBm"},
      {"four.M2TS", "1234", true, "four.M2TS"},
      {"four.mpeg", "12", true, "four.mpeg"},
      {"every.m4v", "x", true, "every.m4v"},
      {"every.AVI", "x", true, "every.AVI"},
      {"every.mpg", "x", true, "every.mpg"},
      {"every.wmv", "x", true, "every.wmv"},
      {"every.mts", "x", true, "every.mts"},
      {"every.mkv", "x", true, "every.mkv"},
      {"bad\xff\xfe.mp4", "zz", true, "bad\xEF\xBF\xBD\xEF\xBF\xBD.mp4"},
      {"bad\xe2\x82.mp4", "zz", true, "bad\xEF\xBF\xBD.mp4"},
      {"._upper.MP4", "fork", false, ""},
      {".mp4", "dot", false, ""},
      {"notes.txt", "text", false, ""},
      {"noext", "x", false, ""},
      {"mp4", "x", false, ""},
      {"ext.\xffmp4", "x", false, ""},
      {"trailing.mp4.", "x", false, ""},
      {"old.mp4", "1969", false, ""},
  };
  for (const auto& c : cases) write_file(dir / c.name, c.bytes);
  set_mtime(dir / "old.mp4", -86400, 0);
  set_mtime(dir / "upper.MP4", 1'700'000'000, 987'654'321);
  ASSERT_EQ(symlink((dir / "upper.MP4").c_str(), (dir / "link.mp4").c_str()), 0);
  ASSERT_EQ(symlink("loop.mp4", (dir / "loop.mp4").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);

  // The expected order is the system's own listing order.
  std::map<std::string, const Case*> by_name;
  // The expected order is taken from `readdir`, because the scan keeps the system's listing order
  // rather than sorting.
  for (const auto& c : cases) by_name[c.name] = &c;
  std::vector<const Case*> expected;
  DIR* listing = opendir(dir.c_str());
  ASSERT_NE(listing, nullptr);
  while (dirent* entry = readdir(listing)) {
    auto found = by_name.find(entry->d_name);
    if (found != by_name.end() && found->second->listed) expected.push_back(found->second);
  }
  closedir(listing);

  Reply reply = run(*t.app, "scan_folder", {{"path", dir.string()}});
  ASSERT_FALSE(reply.is_error()) << reply.error;
  ASSERT_TRUE(reply.json.is_array());
  ASSERT_EQ(reply.json.size(), expected.size()) << reply.json.dump();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json& entry = reply.json[i];
    const Case& c = *expected[i];
    std::vector<std::string> keys;
    for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "size", "mtimeMs"}));
    EXPECT_EQ(entry["name"], c.listed_name);
    // The path joins the folder text with the displayed name, so it carries the replacement
    // characters too.
    EXPECT_EQ(entry["path"], dir.string() + "/" + c.listed_name);
    EXPECT_EQ(entry["size"], c.bytes.size()) << c.listed_name;
    struct stat info {};
    ASSERT_EQ(stat((dir / c.name).c_str(), &info), 0);
    // Milliseconds are seconds * 1000 plus nanoseconds / 1000000, truncated. For example,
    // 1700000000 s and 987654321 ns give 1700000000987.
    EXPECT_EQ(entry["mtimeMs"].get<std::uint64_t>(),
              static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000);
  }
  for (const auto& entry : reply.json) {
    if (entry["name"] == "upper.MP4") {
      EXPECT_EQ(entry["mtimeMs"], 1'700'000'000'987u);
    }
  }
}

// Only the exact chosen text `dir + "/"` may be scanned: `dir`, "//", "/.", "/" and the empty path
// are all refused, though they name the same or a related place.
TEST(Folders, ScanRefusesAFolderNotChosenByteForByte) {
  TestApp t;
  TempDir media;
  const std::string dir = media.path().string();
  write_file(media.path() / "a.mp4", "x");
  write_file(folders_file(*t.app), Json({dir + "/"}).dump());

  // Listed with its trailing "/": the joined path has no doubled separator.
  Reply listed = run(*t.app, "scan_folder", {{"path", dir + "/"}});
  ASSERT_FALSE(listed.is_error()) << listed.error;
  ASSERT_EQ(listed.json.size(), 1u);
  // The chosen text already ends in "/", so only the name is appended.
  EXPECT_EQ(listed.json[0]["path"], dir + "/a.mp4");

  for (const std::string& other : {dir, dir + "//", dir + "/.", std::string("/"), std::string("")}) {
    Reply refused = run(*t.app, "scan_folder", {{"path", other}});
    ASSERT_TRUE(refused.is_error()) << other;
    EXPECT_EQ(refused.error, kFolderNotChosen);
  }

  // A chosen folder that is gone answers the system's text.
  fs::remove_all(media.path());
  Reply gone = run(*t.app, "scan_folder", {{"path", dir + "/"}});
  ASSERT_TRUE(gone.is_error());
  EXPECT_EQ(gone.error, std::strerror(ENOENT));
}

// The chooser is asked for a single folder with an empty title and no filters. Cancelling replies
// null and writes no list file.
TEST(Folders, PickAppendsNewFoldersThroughTheWindowsChooser) {
  TestApp t;
  const fs::path file = folders_file(*t.app);

  FakeShell cancel({});
  EXPECT_EQ(run(*t.app, "pick_folder", Json::object(), &cancel).json, nullptr);
  ASSERT_EQ(cancel.requests.size(), 1u);
  EXPECT_TRUE(cancel.requests[0].folder);
  EXPECT_FALSE(cancel.requests[0].multiple);
  EXPECT_EQ(cancel.requests[0].title, "");
  EXPECT_TRUE(cancel.requests[0].filters.empty());
  EXPECT_FALSE(fs::exists(file));

  // Not a local path, or not text the page could hand back: nothing is taken.
  for (const std::string& answer : {std::string("https://example.com/a"), std::string("relative/dir"),
                                    std::string("/media/bad\xff")}) {
    FakeShell shell({answer});
    EXPECT_EQ(run(*t.app, "pick_folder", Json::object(), &shell).json, nullptr) << answer;
    EXPECT_FALSE(fs::exists(file));
  }

  FakeShell first({"/media/Videos ñ"});
  EXPECT_EQ(run(*t.app, "pick_folder", Json::object(), &first).json, "/media/Videos ñ");
  FakeShell second({"file:///media/Otra%20carpeta"});
  EXPECT_EQ(run(*t.app, "pick_folder", Json::object(), &second).json, "/media/Otra carpeta");
  EXPECT_EQ(read_file(file), "[\"/media/Videos ñ\",\"/media/Otra carpeta\"]");

  // Already listed: the same answer, the file untouched.
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  FakeShell again({"/media/Videos ñ"});
  EXPECT_EQ(run(*t.app, "pick_folder", Json::object(), &again).json, "/media/Videos ñ");
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  // An unchanged inode shows the list file was not replaced when the folder was already on it.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(read_file(file), "[\"/media/Videos ñ\",\"/media/Otra carpeta\"]");
  EXPECT_FALSE(fs::exists(t.app->data_dir / "folders.json.tmp"));

  // No window to ask: same as a cancel.
  EXPECT_EQ(run(*t.app, "pick_folder", Json::object(), nullptr).json, nullptr);
}

// Every copy of the folder is dropped. The indented input comes back compact, which shows the list
// was rewritten.
TEST(Folders, ForgetRemovesEveryCopyAndTheFolderIsRefusedAfterwards) {
  TestApp t;
  TempDir media;
  const std::string dir = media.path().string();
  write_file(folders_file(*t.app), Json({"/a", dir, "/b", dir, "/c"}).dump(2));
  ASSERT_FALSE(run(*t.app, "scan_folder", {{"path", dir}}).is_error());

  Reply forgotten = run(*t.app, "forget_folder", {{"path", dir}});
  ASSERT_FALSE(forgotten.is_error()) << forgotten.error;
  EXPECT_EQ(forgotten.json, nullptr);
  EXPECT_EQ(read_file(folders_file(*t.app)), "[\"/a\",\"/b\",\"/c\"]");
  EXPECT_EQ(run(*t.app, "scan_folder", {{"path", dir}}).error, kFolderNotChosen);

  // Forgetting what is not listed rewrites the same list.
  EXPECT_FALSE(run(*t.app, "forget_folder", {{"path", "/zz"}}).is_error());
  EXPECT_EQ(load_folders(t.app->data_dir), (std::vector<std::string>{"/a", "/b", "/c"}));

  // A write failure comes back as the system's text.
  fs::remove_all(t.app->data_dir);
  Reply failed = run(*t.app, "forget_folder", {{"path", "/a"}});
  ASSERT_TRUE(failed.is_error());
  EXPECT_EQ(failed.error, std::strerror(ENOENT));
}

// Invalid JSON, a non-array, a non-text item, non-UTF-8 bytes or an empty file all load as an
// empty list. The next pick then writes a fresh one-item list.
TEST(Folders, AnyLoadFailureIsAnEmptyListThatTheNextPickReplaces) {
  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"invalid JSON", "[\"/a\","},
      {"an object", "{\"a\":1}"},
      {"a number inside", "[\"/a\",1]"},
      {"a text", "\"/a\""},
      {"bytes that are not UTF-8", "[\"/a\xff\"]"},
      {"empty", ""},
  };
  for (const auto& [what, bytes] : damaged) {
    TestApp t;
    TempDir media;
    write_file(folders_file(*t.app), bytes);
    EXPECT_TRUE(load_folders(t.app->data_dir).empty()) << what;
    EXPECT_EQ(run(*t.app, "scan_folder", {{"path", "/a"}}).error, kFolderNotChosen) << what;
    FakeShell shell({media.path().string()});
    EXPECT_EQ(run(*t.app, "pick_folder", Json::object(), &shell).json, media.path().string());
    EXPECT_EQ(read_file(folders_file(*t.app)), Json({media.path().string()}).dump()) << what;
  }
  TestApp missing;
  EXPECT_TRUE(load_folders(missing.app->data_dir).empty());
  // A folder standing where the list file should be also loads as empty.
  fs::create_directory(folders_file(*missing.app));
  EXPECT_TRUE(load_folders(missing.app->data_dir).empty());
}

// The child saves the one-item and 2000-item lists alternately until killed at 20 to 80 ms. The
// long list makes it likely a write is cut off partway, yet every load must be one whole list.
TEST(Folders, AKillDuringASaveLeavesTheOldListOrTheNew) {
  TempDir dir;
  const std::vector<std::string> one = {"/uno"};
  std::vector<std::string> many;
  for (int i = 0; i < 2000; ++i) many.push_back("/carpeta/número " + std::to_string(i));
  ASSERT_TRUE(save_folders(dir.path(), one).ok());
  for (int round = 0; round < 5; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) save_folders(dir.path(), i % 2 ? one : many);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    auto loaded = load_folders(dir.path());
    EXPECT_TRUE(loaded == one || loaded == many) << "round " << round << ": " << loaded.size();
  }
}

// Each forget rewrites the list. A forget that read the list before a pick's save and wrote after
// it would drop that pick, so all twenty picks must remain, in order.
TEST(Folders, PickAndForgetFromTwoThreadsLoseNoChange) {
  TestApp t;
  std::vector<std::string> picked;
  for (int i = 0; i < 20; ++i) picked.push_back("/p" + std::to_string(i));
  std::thread picker([&] {
    for (const auto& path : picked) {
      FakeShell shell({path});
      EXPECT_TRUE(pick_folder(*t.app, &shell).ok());
    }
  });
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(forget_folder(*t.app, "/nunca").ok());
  picker.join();
  EXPECT_EQ(load_folders(t.app->data_dir), picked);
}

}  // namespace
}  // namespace mirelo
