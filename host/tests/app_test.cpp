#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/host.h"
#include "core/app.h"
#include "core/text.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

using testing::call;
using testing::TempDir;

TEST(SetupApp, CreatesTheWorkFolderUnderTheDataFolder) {
  TempDir home;
  auto app = setup_app({}, {home.path().string(), ""}, {});
  ASSERT_TRUE(app.ok()) << app.error();
  auto expected = home.path() / ".local/share/tv.mirelo.studio";
  EXPECT_EQ((*app)->data_dir, expected);
  EXPECT_TRUE(std::filesystem::is_directory(expected / "work"));
  EXPECT_EQ((*app)->api_base, "https://mirelo.tv/api/studio/v1");
}

TEST(SetupApp, AnAbsoluteXdgDataHomeWinsARelativeOneDoesNot) {
  TempDir home;
  auto xdg = home.path() / "xdg";
  auto app = setup_app({}, {home.path().string(), xdg.string()}, {});
  ASSERT_TRUE(app.ok());
  EXPECT_EQ((*app)->data_dir, xdg / "tv.mirelo.studio");
  auto relative = setup_app({}, {home.path().string(), "rel/xdg"}, {});
  ASSERT_TRUE(relative.ok());
  EXPECT_EQ((*relative)->data_dir, home.path() / ".local/share/tv.mirelo.studio");
}

TEST(SetupApp, ExistingFoldersAreLeftAsTheyWere) {
  TempDir home;
  auto work = home.path() / ".local/share/tv.mirelo.studio/work";
  std::filesystem::create_directories(work);
  std::ofstream(work / "keep.txt") << "x";
  chmod(work.c_str(), 0700);
  auto app = setup_app({}, {home.path().string(), ""}, {});
  ASSERT_TRUE(app.ok());
  EXPECT_TRUE(std::filesystem::exists(work / "keep.txt"));
  struct stat info {};
  stat(work.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SetupApp, FailuresCarryTheFatalPrefix) {
  TempDir home;
  std::filesystem::create_directories(home.path() / ".local/share");
  std::ofstream(home.path() / ".local/share/tv.mirelo.studio") << "a file, not a folder";
  auto blocked = setup_app({}, {home.path().string(), ""}, {});
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("Failed to setup app: ", 0), 0u) << blocked.error();

  auto no_home = setup_app({}, {"", ""}, {});
  ASSERT_FALSE(no_home.ok());
  EXPECT_EQ(no_home.error().rfind("Failed to setup app: ", 0), 0u);
}

TEST(Config, ReplyHasItsKeysInOrder) {
  TempDir home;
  Settings settings;
  settings.api_base = "https://mirelo.tv/api/studio/v1/";  // a trailing slash is dropped
  auto app = setup_app(settings, {home.path().string(), ""}, {});
  ASSERT_TRUE(app.ok());
  auto result = call(**app, "config");
  ASSERT_FALSE(result.reply.is_error());
  std::string expected = R"({"os":"linux","version":"1.1.0","apiBase":"https://mirelo.tv/api/studio/v1","dataDir":")" +
                         (home.path() / ".local/share/tv.mirelo.studio").string() + R"(","dev":false})";
  EXPECT_EQ(result.reply.json.dump(), expected);
}

TEST(Config, DataDirIsValidUtf8WithForwardSlashes) {
  TempDir home;
  auto odd = home.path() / "caf\xE9\\x";
  auto app = setup_app({}, {odd.string(), ""}, {});
  ASSERT_TRUE(app.ok()) << app.error();
  std::string data_dir = config(**app)["dataDir"];
  EXPECT_NE(data_dir.find("caf\xEF\xBF\xBD/x"), std::string::npos) << data_dir;
}

TEST(Text, InvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  for (const auto& c : std::vector<Case>{{"plain", "plain"},
                                          {"ñandú", "ñandú"},
                                          {"a\xFF" "b", "a" + r + "b"},
                                          {"\xE2\x82", r},              // cut short
                                          {"\xED\xA0\x80", r + r + r},  // surrogate
                                          {"\xC0\xAF", r + r},          // overlong
                                          {"😀", "😀"}}) {
    EXPECT_EQ(to_valid_utf8(c.in), c.out);
  }
}

TEST(Text, PercentDecodingLeavesBrokenEscapesAlone) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{{"a%2e%2E", "a.."},
                                          {"%5c%5C", "\\\\"},
                                          {"100%", "100%"},
                                          {"%zz%4", "%zz%4"},
                                          {"%41%", "A%"},
                                          {"caf%C3%A9", "café"}}) {
    EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace mirelo
