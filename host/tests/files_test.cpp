/*
 * Tests the file commands through `call` on a `TestApp`. `work_path` judges a path by its text
 * alone, and every path command refuses anything outside the work folder before touching the disk.
 * It also checks the size and extension rules of `read_segment` and `read_image`, `list_dir` and
 * the text commands, the folder commands (which never follow links), `stat_path` on any path,
 * `free_bytes` and `path_extension`. Sparse files let files at the size limits be made without
 * using real disk space.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>

#include "commands/files.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;

// A file of `size` bytes that takes no room: its last byte is 'z', the rest a hole.
void sparse_file(const fs::path& path, std::uint64_t size) {
  // `ftruncate` grows the file with a hole of zero bytes, and the single `pwrite` at `size - 1` is
  // what tests later see as the last byte 'z'.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  // With size 0 there is no last byte, and `size - 1` would wrap to the largest value.
  if (size > 0) {
    ASSERT_EQ(pwrite(fd, "z", 1, static_cast<off_t>(size - 1)), 1);
  }
  close(fd);
}

// EXPECT rather than ASSERT keeps a looping test running past one unrouted name while still
// reporting it.
Reply run(App& app, const std::string& name, Json args) {
  auto result = call(app, name, std::move(args));
  EXPECT_TRUE(result.routed) << name;
  return result.reply;
}

// A reply that succeeded compares unequal to every expected error text, so a missing refusal fails
// visibly.
std::string error_of(const Reply& reply) { return reply.is_error() ? reply.error : "<no error>"; }

// Only paths strictly below the work folder pass: the folder itself, ".." parts, a trailing "."
// and case changes are refused, while "//" and "/./" are accepted and handed back as written.
TEST(WorkPath, JudgesTheTextAlone) {
  TestApp t;
  const std::string w = t.app->work_dir().string();
  std::string case_changed = w;
  // Replaces the fourth character from the end, the 'w' of a trailing "work", so the path differs
  // from the work folder only in letter case.
  case_changed[case_changed.size() - 4] = 'W';  // ".../Work"
  struct Case {
    std::string path;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {w + "/x", true},
      {w + "//x", true},
      {w + "/./x", true},
      {w + "/a/b/", true},
      {w + std::string("/x\0y", 4), false},
      {w, false},
      {w + "/", false},
      {w + "/.", false},
      {w + "/a/../b", false},
      {w + "/..", false},
      {w + "2/x", false},
      {"work/x", false},
      {"./work/x", false},
      {w.substr(1) + "/x", false},  // relative, same names
      {case_changed + "/x", false},
      {"/x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto judged = work_path(*t.app, c.path);
    EXPECT_EQ(judged.ok(), c.accepted) << c.path;
    if (c.accepted) {
      EXPECT_EQ(*judged, c.path) << "handed on unchanged";
    } else if (c.path.find('\0') != std::string::npos) {
      EXPECT_EQ(judged.error(), kNulText);
    } else {
      EXPECT_EQ(judged.error(), kOutsideWork) << c.path;
    }
  }
}

// The sibling "work2" shares the work folder's text as a prefix, so a plain prefix test would
// wrongly accept it. The last call reaches it through "/../", which passes only if the path is
// resolved.
TEST(WorkPath, GuardsEveryPathCommandAndTouchesNothing) {
  TestApp t;
  const fs::path sibling = t.app->data_dir / "work2";
  fs::create_directories(sibling / "d");
  write_file(sibling / "a.ts", "ts");
  write_file(sibling / "a.jpg", "jpg");
  const std::string s = sibling.string();
  const std::vector<std::pair<std::string, Json>> calls = {
      {"make_dir", {{"path", s + "/new"}}},
      {"remove_dir", {{"path", s + "/d"}}},
      {"list_dir", {{"path", s}}},
      {"read_text", {{"path", s + "/a.ts"}}},
      {"write_text", {{"path", s + "/a.ts"}, {"text", "changed"}}},
      {"read_segment", {{"path", s + "/a.ts"}}},
      {"read_image", {{"path", s + "/a.jpg"}}},
      {"read_segment", {{"path", t.app->work_dir().string() + "/../work2/a.ts"}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(error_of(run(*t.app, name, args)), kOutsideWork) << name;
  // Refusal must come before any effect: nothing is created, removed or rewritten in the sibling.
  EXPECT_FALSE(fs::exists(sibling / "new"));
  EXPECT_TRUE(fs::exists(sibling / "d"));
  std::ifstream in(sibling / "a.ts");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ts");
}

// Limits are inclusive: exactly `kSegmentLimit` or `kImageLimit` bytes is read, one more is
// refused. Extensions match case-sensitively, so "caps.TS", "photo.JPG" and "photo.jpeg" are
// refused, and ".ts" counts as a name with no extension.
TEST(ReadSegment, LimitsExtensionsAndOrderOfVerdicts) {
  TestApp t;
  const fs::path w = t.app->work_dir();
  sparse_file(w / "full.ts", kSegmentLimit);
  sparse_file(w / "over.ts", kSegmentLimit + 1);
  sparse_file(w / "caps.TS", 10);
  sparse_file(w / ".ts", 10);
  sparse_file(w / "full.jpg", kImageLimit);
  sparse_file(w / "over.jpg", kImageLimit + 1);
  sparse_file(w / "photo.jpeg", 10);
  sparse_file(w / "photo.JPG", 10);
  struct Case {
    const char* command;
    const char* name;
    std::uint64_t size;   // expected reply size when accepted
    std::string error;    // expected error, empty when accepted
  };
  const std::string missing = std::strerror(ENOENT);
  const std::vector<Case> cases = {
      {"read_segment", "full.ts", kSegmentLimit, ""},
      {"read_segment", "over.ts", 0, kSegmentRefused},
      {"read_segment", "caps.TS", 0, kSegmentRefused},
      {"read_segment", ".ts", 0, kSegmentRefused},
      {"read_segment", "missing.mp4", 0, missing},  // the system's verdict comes first
      {"read_segment", "missing.ts", 0, missing},
      {"read_image", "full.jpg", kImageLimit, ""},
      {"read_image", "over.jpg", 0, kImageRefused},
      {"read_image", "photo.jpeg", 0, kImageRefused},
      {"read_image", "photo.JPG", 0, kImageRefused},
      {"read_image", "full.ts", 0, kImageRefused},
  };
  for (const auto& c : cases) {
    Reply reply = run(*t.app, c.command, {{"path", (w / c.name).string()}});
    if (c.error.empty()) {
      ASSERT_EQ(reply.kind, Reply::Kind::Bytes) << c.name << ": " << reply.error;
      EXPECT_EQ(reply.bytes.size(), c.size);
      // The last byte is the 'z' `sparse_file` wrote, and the first is from the hole, which proves
      // the whole file came back.
      EXPECT_EQ(reply.bytes.back(), 'z');
      EXPECT_EQ(reply.bytes.front(), 0);
    } else {
      EXPECT_EQ(error_of(reply), c.error) << c.command << " " << c.name;
    }
  }
}

// `/dev/zero` reports size 0 but never ends, so only a read that stops past `kImageLimit` can
// produce `kImageRefused` here.
TEST(ReadSegment, ADeviceBehindALinkIsReadNoFurtherThanTheLimit) {
  TestApp t;
  const fs::path w = t.app->work_dir();
  fs::create_symlink("/dev/zero", w / "endless.jpg");  // measures 0 bytes, never ends
  EXPECT_EQ(error_of(run(*t.app, "read_image", {{"path", (w / "endless.jpg").string()}})), kImageRefused);
}

// Paths are judged as text, so a link inside the work folder leads reads, writes and listings into
// a folder outside it.
TEST(FileCommands, LinksInsideTheWorkFolderAreFollowed) {
  TestApp t;
  TempDir outside;
  const fs::path w = t.app->work_dir();
  write_file(outside.path() / "seg.ts", "outside");
  fs::create_symlink(outside.path(), w / "link");
  const std::string via = (w / "link").string();

  Reply text = run(*t.app, "read_text", {{"path", via + "/seg.ts"}});
  EXPECT_EQ(text.json, "outside");
  Reply bytes = run(*t.app, "read_segment", {{"path", via + "/seg.ts"}});
  EXPECT_EQ(std::string(bytes.bytes.begin(), bytes.bytes.end()), "outside");
  EXPECT_FALSE(run(*t.app, "write_text", {{"path", via + "/new.vtt"}, {"text", "WEBVTT"}}).is_error());
  EXPECT_TRUE(fs::exists(outside.path() / "new.vtt"));
  Reply listed = run(*t.app, "list_dir", {{"path", via}});
  // The two entries are `seg.ts` and the `new.vtt` just written through the link.
  EXPECT_EQ(listed.json.size(), 2u);
}

// The subfolder and the link to `a.ts` are both left out, so entries are checked without following
// links. A name byte that is not UTF-8 comes back as U+FFFD (EF BF BD).
TEST(ListDir, ListsRegularFilesOnlyWithNameAndSize) {
  TestApp t;
  const fs::path d = t.app->work_dir() / "job";
  fs::create_directories(d / "sub");
  write_file(d / "a.ts", "12345");
  write_file(d / "bad\xff.ts", "1");
  fs::create_symlink(d / "a.ts", d / "link.ts");
  Reply reply = run(*t.app, "list_dir", {{"path", d.string()}});
  ASSERT_FALSE(reply.is_error()) << reply.error;
  ASSERT_EQ(reply.json.size(), 2u);
  std::map<std::string, std::uint64_t> seen;
  for (const auto& entry : reply.json) {
    // Each entry's first key is "name", so the reply keeps the order its fields were inserted in.
    EXPECT_EQ(entry.begin().key(), "name");  // key order
    seen[entry["name"].get<std::string>()] = entry["size"].get<std::uint64_t>();
  }
  EXPECT_EQ(seen, (std::map<std::string, std::uint64_t>{{"a.ts", 5}, {"bad\xEF\xBF\xBD.ts", 1}}));
  EXPECT_EQ(error_of(run(*t.app, "list_dir", {{"path", (d / "nope").string()}})), std::strerror(ENOENT));
}

// A successful `write_text` replies null. The shorter second write reading back as "short" shows
// the file is truncated before writing.
TEST(TextFiles, WriteReadAndTheirFailures) {
  TestApp t;
  const fs::path w = t.app->work_dir();
  const std::string path = (w / "es.vtt").string();
  EXPECT_TRUE(run(*t.app, "write_text", {{"path", path}, {"text", "WEBVTT\n\nñandú"}}).json.is_null());
  EXPECT_FALSE(run(*t.app, "write_text", {{"path", path}, {"text", "short"}}).is_error());
  EXPECT_EQ(run(*t.app, "read_text", {{"path", path}}).json, "short");  // truncated first

  // A missing parent folder fails with ENOENT, and no folders are created along the way.
  Reply nowhere = run(*t.app, "write_text", {{"path", (w / "no/such/x.vtt").string()}, {"text", "x"}});
  EXPECT_EQ(error_of(nowhere), std::strerror(ENOENT));
  EXPECT_FALSE(fs::exists(w / "no"));

  write_file(w / "latin1.txt", "caf\xe9");
  // Latin-1 bytes are not valid UTF-8, so `read_text` refuses them.
  EXPECT_TRUE(run(*t.app, "read_text", {{"path", (w / "latin1.txt").string()}}).is_error());
  EXPECT_EQ(error_of(run(*t.app, "read_text", {{"path", (w / "gone.txt").string()}})), std::strerror(ENOENT));
}

// `make_dir` creates every missing level and accepts a folder that already exists. `remove_dir`
// removes a tree or a link without following links, succeeds on a missing path, and refuses a
// plain file with ENOTDIR.
TEST(Folders, MakeAndRemove) {
  TestApp t;
  TempDir outside;
  const fs::path w = t.app->work_dir();
  write_file(outside.path() / "keep.mp4", "keep");

  EXPECT_TRUE(run(*t.app, "make_dir", {{"path", (w / "j/a/b").string()}}).json.is_null());
  EXPECT_TRUE(fs::is_directory(w / "j/a/b"));
  EXPECT_FALSE(run(*t.app, "make_dir", {{"path", (w / "j/a/b/").string()}}).is_error()) << "exists";
  write_file(w / "j/a/seg.ts", "x");
  fs::create_symlink(outside.path(), w / "j/a/out");        // a link inside the tree
  fs::create_symlink(outside.path(), w / "top-link");       // a link at the path itself

  EXPECT_TRUE(run(*t.app, "remove_dir", {{"path", (w / "j").string()}}).json.is_null());
  EXPECT_FALSE(fs::exists(w / "j"));
  EXPECT_TRUE(run(*t.app, "remove_dir", {{"path", (w / "top-link").string()}}).json.is_null());
  EXPECT_FALSE(fs::is_symlink(w / "top-link"));
  EXPECT_TRUE(fs::exists(outside.path() / "keep.mp4")) << "links are never followed";
  // A trailing "/", "//", "/." or "/./" would normally make the system resolve the link. Each
  // spelling must still remove only the link itself.
  for (const char* written : {"/", "//", "/.", "/./"}) {
    fs::create_symlink(outside.path(), w / "top-link");
    const std::string path = (w / "top-link").string() + written;
    EXPECT_TRUE(run(*t.app, "remove_dir", {{"path", path}}).json.is_null()) << path;
    EXPECT_FALSE(fs::is_symlink(w / "top-link")) << path;
    EXPECT_TRUE(fs::exists(outside.path() / "keep.mp4")) << path << ": links are never followed";
  }

  EXPECT_TRUE(run(*t.app, "remove_dir", {{"path", (w / "never").string()}}).json.is_null());
  write_file(w / "plain.txt", "x");
  EXPECT_EQ(error_of(run(*t.app, "remove_dir", {{"path", (w / "plain.txt").string()}})), std::strerror(ENOTDIR));
  EXPECT_TRUE(fs::exists(w / "plain.txt"));
}

// `stat_path` is not limited to the work folder. Links are followed, and `mtimeMs` comes from the
// modification time alone.
TEST(StatPath, SizeAndTimeOfAnyPathOrNull) {
  TestApp t;
  TempDir other;
  const fs::path f = other.path() / "video.mp4";
  write_file(f, "123456");
  // times[0] is the access time and times[1] the modification time. The expected value is
  // 1700000000 * 1000 + 987654321 / 1000000 = 1700000000987, with the fraction truncated.
  timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 987'654'321}};
  ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  fs::create_symlink(f, other.path() / "link.mp4");
  fs::create_symlink(other.path() / "gone", other.path() / "dangling");
  write_file(other.path() / "old.mp4", "x");
  timespec old[2] = {{-86'400, 0}, {-86'400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (other.path() / "old.mp4").c_str(), old, 0), 0);

  for (const auto& path : {f, other.path() / "link.mp4"}) {
    Reply reply = run(*t.app, "stat_path", {{"path", path.string()}});
    EXPECT_EQ(reply.json.dump(), R"({"size":6,"mtimeMs":1700000000987,"regular":true})") << path;
  }
  // What is not a plain file is told apart, so nothing opens it to wait for a writer.
  ASSERT_EQ(mkfifo((other.path() / "pipe.mp4").c_str(), 0600), 0);
  fs::create_directory(other.path() / "folder.mp4");
  for (const auto& path : {other.path() / "pipe.mp4", other.path() / "folder.mp4", fs::path("/dev/null")}) {
    Reply reply = run(*t.app, "stat_path", {{"path", path.string()}});
    ASSERT_TRUE(reply.json.is_object()) << path;
    EXPECT_EQ(reply.json["regular"], false) << path;
  }
  // A missing path, a dangling link and a modification time before the epoch (-86400) all reply
  // null instead of an error.
  for (const auto& path : {other.path() / "missing", other.path() / "dangling", other.path() / "old.mp4"})
    EXPECT_TRUE(run(*t.app, "stat_path", {{"path", path.string()}}).json.is_null()) << path;
  // A NUL inside the path text also replies null.
  EXPECT_TRUE(run(*t.app, "stat_path", {{"path", f.string() + std::string("\0x", 2)}}).json.is_null());
}

// `free_bytes` recreates a deleted data folder before measuring, so it answers with a nonzero
// unsigned count instead of an error.
TEST(FreeBytes, RecreatesTheDataFolderThenMeasures) {
  TestApp t;
  fs::remove_all(t.app->data_dir);
  Reply reply = run(*t.app, "free_bytes", Json::object());
  ASSERT_FALSE(reply.is_error()) << reply.error;
  EXPECT_TRUE(fs::is_directory(t.app->data_dir));
  EXPECT_TRUE(reply.json.is_number_unsigned());
  EXPECT_GT(reply.json.get<std::uint64_t>(), 0u);
}

// The extension is the text after the last dot of the final name, in its original case. A trailing
// "/" or "/." is skipped, a leading-dot name like ".ts" or ".." has none, "a." gives the empty
// string, and a non-UTF-8 extension gives none.
TEST(PathExtension, FollowsTheNameRule) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/w/a.ts", "ts"},     {"/w/a.b.TS", "TS"}, {"/w/.ts", std::nullopt}, {"/w/..", std::nullopt},
      {"/w/a", std::nullopt}, {"/w/a.", ""},       {"/w/a.ts/", "ts"},        {"/", std::nullopt},
      {"/w/x.\xff", std::nullopt}, {"a.mp4", "mp4"}, {"/w/a.ts/.", "ts"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(path_extension(path), expected) << path;
}

}  // namespace
}  // namespace mirelo
