// device_name, notify (with a recording notify-send on PATH) and open_external (with an
// injected opener).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/desktop.h"
#include "core/app.h"
#include "support/node_child.h"
#include "support/test_app.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestApp;

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(DeviceNameTest, TrimsCutsAndFallsBack) {
  struct Case {
    std::string pretty, host, expected;
  };
  const std::vector<Case> cases = {
      {"Estudio de Ana", "ana-pc", "Estudio de Ana"},
      {"  \t Estudio \n", "ana-pc", "Estudio"},
      {"", "ana-pc", "ana-pc"},
      {" \t ", " ana-pc ", "ana-pc"},
      {"", "", "Computador sin nombre"},
      {"   ", "\xC2\xA0", "Computador sin nombre"},
      {repeat("x", 100), "h", repeat("x", 80)},
      {repeat("ñ", 100), "h", repeat("ñ", 80)},
      {"Caf\xE9", "h", "Caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pretty + "|" + c.host);
    EXPECT_EQ(device_name([&] { return c.pretty; }, [&] { return c.host; }), c.expected);
  }
}

TEST(DeviceNameTest, ReadsThePrettyNameOfMachineInfo) {
  TempDir dir;
  struct Case {
    std::string file, expected;
  };
  const std::vector<Case> cases = {
      {"PRETTY_HOSTNAME=\"Estudio de Ana\"\nCHASSIS=laptop\n", "Estudio de Ana"},
      {"# PRETTY_HOSTNAME=comentario\nPRETTY_HOSTNAME='Sala 2'\n", "Sala 2"},
      {"PRETTY_HOSTNAME=Oficina\\ Norte\n", "Oficina Norte"},
      {"PRETTY_HOSTNAME=\"Dice \\\"hola\\\"\"\n", "Dice \"hola\""},
      {"CHASSIS=desktop\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::ofstream(dir.path() / "machine-info", std::ios::binary | std::ios::trunc) << c.file;
    EXPECT_EQ(pretty_hostname(dir.path() / "machine-info"), c.expected);
  }
  EXPECT_EQ(pretty_hostname(dir.path() / "absent"), "");

  TestApp t;
  auto reply = testing::call(*t.app, "device_name").reply;
  ASSERT_FALSE(reply.is_error());
  ASSERT_TRUE(reply.json.is_string());
  EXPECT_FALSE(reply.json.get<std::string>().empty());
}

// A notify-send that writes its arguments, NUL-separated, to a file.
class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    const fs::path script = bin_.path() / "notify-send";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << (out_.path() / "args.tmp").string()
                          << "'\nmv '" << (out_.path() / "args.tmp").string() << "' '"
                          << (out_.path() / "args").string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  // The arguments of the last run, once it has finished.
  std::vector<std::string> recorded() {
    const fs::path file = out_.path() / "args";
    testing::eventually([&] { return fs::exists(file); });
    std::string text = testing::read_file_text(file);
    fs::remove(file);
    std::vector<std::string> args;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\0', start);
      args.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return args;
  }

  TempDir bin_, out_;
  std::string old_path_;
  TestApp t_;
};

TEST_F(NotifyTest, CutsThenEscapesTitleAndBody) {
  struct Case {
    std::string title, body, shown_title, shown_body;
  };
  const std::vector<Case> cases = {
      {"Listo", "Tu video se subió", "Listo", "Tu video se subió"},
      {repeat("á", 81), repeat("é", 201), repeat("á", 80), repeat("é", 200)},
      {"<b>A & B</b>", "1 < 2 > 0", "&lt;b&gt;A &amp; B&lt;/b&gt;", "1 &lt; 2 &gt; 0"},
      {repeat("a", 79) + "&&", repeat("b", 199) + "<<", repeat("a", 79) + "&amp;", repeat("b", 199) + "&lt;"},
      {"-t 0", "dijo \"hola\" \\ 'chao' $HOME `x`", "-t 0", "dijo \"hola\" \\ 'chao' $HOME `x`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto reply = testing::call(*t_.app, "notify", Json{{"title", c.title}, {"body", c.body}}).reply;
    ASSERT_FALSE(reply.is_error()) << reply.error;
    EXPECT_TRUE(reply.json.is_null());
    auto args = recorded();
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[args.size() - 3], "--");  // title and body can never be taken for options
    EXPECT_EQ(args[args.size() - 2], c.shown_title);
    EXPECT_EQ(args[args.size() - 1], c.shown_body);
  }
}

// Children of this process that have ended but were not waited for.
int zombie_children() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) continue;
    char state = line[close + 2];
    long parent = std::strtol(line.c_str() + close + 4, nullptr, 10);
    if (parent == getpid() && state == 'Z') ++count;
  }
  return count;
}

TEST_F(NotifyTest, FinishedNotifiersAreReaped) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(testing::call(*t_.app, "notify", Json{{"title", "t"}, {"body", "b"}}).reply.is_error());
    recorded();
  }
  testing::eventually([] { return zombie_children() == 0; });
  EXPECT_EQ(zombie_children(), 0);
}

TEST_F(NotifyTest, MissingNotifierOrNulIsAnError) {
  auto nul = notify(*t_.app, std::string("a\0b", 3), "b");
  EXPECT_EQ(nul.error(), kNulText);
  setenv("PATH", out_.path().c_str(), 1);  // no notify-send there
  auto missing = testing::call(*t_.app, "notify", Json{{"title", "t"}, {"body", "b"}}).reply;
  ASSERT_TRUE(missing.is_error());
  EXPECT_EQ(missing.error, "No such file or directory");
}

TEST(OpenExternalTest, OpensOnlyTheServicesLinksNormalised) {
  TestApp t;  // API base https://mirelo.tv/api/studio/v1
  struct Case {
    std::string url;
    std::string opened;  // empty: refused with "Enlace no permitido"
  };
  const std::vector<Case> cases = {
      {"https://mirelo.tv/panel/plan", "https://mirelo.tv/panel/plan"},
      {"https://mirelo.tv", "https://mirelo.tv/"},
      {"https://app.mirelo.tv:8443/x?y=1#z", "https://app.mirelo.tv:8443/x?y=1#z"},
      {"https://a.b.mirelo.tv/ruta%20con%20espacio", "https://a.b.mirelo.tv/ruta%20con%20espacio"},
      {"HTTPS://MIRELO.TV/Panel", "https://mirelo.tv/Panel"},
      {"https://Panel.Mirelo.TV:443/x", "https://panel.mirelo.tv/x"},
      {"http://mirelo.tv/panel", ""},
      {"http://app.mirelo.tv/panel", ""},
      {"https://xmirelo.tv/", ""},
      {"https://mirelo.tv.example.com/", ""},
      {"https://example.com/?next=mirelo.tv", ""},
      {"https://mirelo.tv@example.com/", ""},
      {"mailto:ana@mirelo.tv", ""},
      {"file:///etc/passwd", ""},
      // Hosts that a browser opens elsewhere: decoded, split at a backslash, or after userinfo.
      {"https://evil.test%2f.mirelo.tv/x", ""},
      {"https://evil.test%23.mirelo.tv/x", ""},
      {"https://evil.test%3f.mirelo.tv/x", ""},
      {"https://evil.test%40.mirelo.tv/x", ""},
      {"https://evil.test%5c.mirelo.tv/x", ""},
      {"https://evil.test%2e.mirelo.tv/x", ""},
      {"https://evil%2Etest.mirelo.tv/x", ""},
      {"https://evil.test\\.mirelo.tv/x", ""},
      {"https://evil.test\\@mirelo.tv/x", ""},
      {"https://mirelo.tv\\@evil.test/x", ""},
      {"https://evil.test@mirelo.tv/x", ""},
      {"https://ana:clave@mirelo.tv/x", ""},
      {"https://@mirelo.tv/x", ""},
      {"https://mirelo.tv:443@evil.test/x", ""},
      {"https://evil.test\xEF\xBC\x8F.mirelo.tv/x", ""},  // a full-width solidus
      {"https://evil.test\xE3\x80\x82mirelo.tv/x", ""},  // an ideographic full stop
      {"https://evil.test .mirelo.tv/x", ""},
      {"https://evil.test\t.mirelo.tv/x", ""},
      {"https://evil.test\n.mirelo.tv/x", ""},
      {"https://mirelo.tv/x y", ""},
      {"https://evil_test.mirelo.tv/x", ""},
      {"https://.mirelo.tv/x", ""},
      {"https://evil.test..mirelo.tv/x", ""},
      {"https://mirelo.tv./x", ""},
      // Percent signs after the host stay the page's business.
      {"https://mirelo.tv/a%2f%5c%40?q=%23#%25", "https://mirelo.tv/a%2F%5C%40?q=%23#%25"},
      {"https://mirelo.tv/@ana", "https://mirelo.tv/@ana"},
      {"https://a-1.mirelo.tv/x", "https://a-1.mirelo.tv/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<std::string> opened;
    LinkOpener opener = [&](const std::string& uri) -> Result<bool> {
      opened.push_back(uri);
      return true;
    };
    auto result = open_external(*t.app, c.url, opener);
    if (c.opened.empty()) {
      ASSERT_FALSE(result.ok()) << *result;
      EXPECT_EQ(result.error(), "Enlace no permitido");
      EXPECT_TRUE(opened.empty());
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_TRUE(result->is_null());
      EXPECT_EQ(opened, std::vector<std::string>{c.opened});
    }
  }
}

TEST(OpenExternalTest, UnparsableLinksAndOpenerFailures) {
  TestApp t;
  LinkOpener never = [](const std::string&) -> Result<bool> {
    ADD_FAILURE() << "opened";
    return true;
  };
  for (const std::string url :
       {"no es un enlace", "/panel", "https://mirelo.tv:99999/", "https://evil.test%00.mirelo.tv/x",
        " https://mirelo.tv/x"}) {
    SCOPED_TRACE(url);
    auto result = open_external(*t.app, url, never);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().empty());
    EXPECT_NE(result.error(), "Enlace no permitido");
  }
  EXPECT_EQ(open_external(*t.app, std::string("https://mirelo.tv/\0x", 19), never).error(), kNulText);

  LinkOpener broken = [](const std::string&) -> Result<bool> { return fail("no hay navegador"); };
  EXPECT_EQ(open_external(*t.app, "https://mirelo.tv/", broken).error(), "no hay navegador");
}

TEST(OpenExternalTest, TheApiBasesOwnOriginIsAllowed) {
  Settings s;
  s.api_base = "http://127.0.0.1:8080/api/studio/v1";
  TestApp t(s);
  LinkOpener keep = [](const std::string&) -> Result<bool> { return true; };
  EXPECT_TRUE(open_external(*t.app, "http://127.0.0.1:8080/panel", keep).ok());
  EXPECT_EQ(open_external(*t.app, "http://127.0.0.1:8081/panel", keep).error(), "Enlace no permitido");
  EXPECT_EQ(open_external(*t.app, "http://127.0.0.1/panel", keep).error(), "Enlace no permitido");
}

}  // namespace
}  // namespace mirelo
