/*
 * Tests pick_videos and pick_image through a FakeShell that records each PickRequest and answers
 * with the entries it was built with. An empty answer, or a null shell, gives an empty array for
 * videos and null for an image. entry_path turns each entry, either a plain path or a file URI,
 * into a local path, or into nothing when the entry names no local file.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "commands/pickers.h"
#include "support/fake_shell.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

using testing::call;
using testing::TestApp;

using testing::FakeShell;

Reply pick(App& app, const char* command, Shell* shell) {
  // The pickers get an empty JSON object as arguments. The shell pointer is passed through call,
  // and may be null.
  auto result = call(app, command, Json::object(), {}, nullptr, shell);
  EXPECT_TRUE(result.routed);
  return result.reply;
}

TEST(Pickers, AskForTheirFilterInAnyLetterCase) {
  TestApp t;
  FakeShell shell({});
  pick(*t.app, "pick_videos", &shell);
  pick(*t.app, "pick_image", &shell);
  ASSERT_EQ(shell.requests.size(), 2u);

  const PickRequest& videos = shell.requests[0];
  EXPECT_TRUE(videos.multiple);
  EXPECT_FALSE(videos.folder);
  EXPECT_EQ(videos.title, "");
  ASSERT_EQ(videos.filters.size(), 1u);
  EXPECT_EQ(videos.filters[0].name, "Videos");
  // Each letter is a bracket class of both cases, so any mix of cases matches while digits stay as
  // they are.
  EXPECT_EQ(videos.filters[0].patterns,
            (std::vector<std::string>{"*.[mM][pP]4", "*.[mM][oO][vV]", "*.[mM]4[vV]", "*.[mM][kK][vV]",
                                      "*.[aA][vV][iI]", "*.[wW][eE][bB][mM]", "*.[mM][pP][gG]",
                                      "*.[mM][pP][eE][gG]", "*.[wW][mM][vV]", "*.[mM][tT][sS]",
                                      "*.[mM]2[tT][sS]"}));

  const PickRequest& image = shell.requests[1];
  EXPECT_FALSE(image.multiple);
  ASSERT_EQ(image.filters.size(), 1u);
  EXPECT_EQ(image.filters[0].name, "Imágenes");
  EXPECT_EQ(image.filters[0].patterns,
            (std::vector<std::string>{"*.[jJ][pP][gG]", "*.[jJ][pP][eE][gG]", "*.[pP][nN][gG]",
                                      "*.[wW][eE][bB][pP]", "*.[hH][eE][iI][cC]"}));
}

TEST(Pickers, CancelGivesTheEmptyAnswer) {
  TestApp t;
  FakeShell shell({});
  Reply videos = pick(*t.app, "pick_videos", &shell);
  ASSERT_FALSE(videos.is_error());
  EXPECT_EQ(videos.json, Json::array());
  Reply image = pick(*t.app, "pick_image", &shell);
  ASSERT_FALSE(image.is_error());
  EXPECT_TRUE(image.json.is_null());
  // Without a window there is no one to ask: the same as a cancel.
  EXPECT_EQ(pick(*t.app, "pick_videos", nullptr).json, Json::array());
  EXPECT_TRUE(pick(*t.app, "pick_image", nullptr).json.is_null());
}

TEST(Pickers, EntriesBecomePathsInTheDialogsOrder) {
  TestApp t;
  FakeShell shell({"/v/b.mp4", "file:///v/a%20b.MOV", "file://localhost/v/c.mkv", "file://nas/v/d.mp4",
                   "file://10.0.0.2/v/e.mp4", "https://x.test/f.mp4", "/v/bad\xff.mp4",
                   "file:///v/x/../g.mp4?q#f"});
  Reply reply = pick(*t.app, "pick_videos", &shell);
  // The paths keep the dialog's order. Entries on a remote host ("nas", an IP address) or with
  // another scheme are dropped, and localhost is accepted. Percent escapes are decoded and an
  // invalid byte becomes U+FFFD (EF BF BD). Dot segments are resolved, and the query and fragment
  // are removed.
  EXPECT_EQ(reply.json, Json::array({"/v/b.mp4", "/v/a b.MOV", "/v/c.mkv", "/v/bad\xEF\xBF\xBD.mp4", "/v/g.mp4"}));

  FakeShell one({"file://LOCALHOST/fotos/portada%C3%B1.jpg"});
  EXPECT_EQ(pick(*t.app, "pick_image", &one).json, "/fotos/portadañ.jpg");
  FakeShell remote({"file://server/fotos/a.jpg"});
  // For a single pick, a remote host yields null rather than a path.
  EXPECT_TRUE(pick(*t.app, "pick_image", &remote).json.is_null());
}

TEST(EntryPath, Table) {
  // Cases: an encoded slash decodes into a separator, and the scheme may be in any case. An entry
  // with a port, user info or no leading slash gives nothing. Encoded dot segments are resolved
  // like plain ones.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/a/b c.mp4", "/a/b c.mp4"},
      {"file:///a/b%2Fc.mp4", "/a/b/c.mp4"},
      {"FILE:///a.mp4", "/a.mp4"},
      {"file:/a.mp4", "/a.mp4"},
      {"file:///", "/"},
      {"file://localhost:8/a.mp4", std::nullopt},
      {"file://user@localhost/a.mp4", std::nullopt},
      {"file:a.mp4", std::nullopt},
      {"file:///a/%2e%2E/b.mp4", "/b.mp4"},
      {"file:///a/%ff.mp4", "/a/\xEF\xBF\xBD.mp4"},
      {"smb://host/a.mp4", std::nullopt},
  };
  for (const auto& [entry, expected] : cases) EXPECT_EQ(entry_path(entry), expected) << entry;
}

}  // namespace
}  // namespace mirelo
