// The window's right-click menu and its background before the page paints.
#include "shell/window_look.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace mirelo::shell {
namespace {

// Separators in the engine's menus are marked with the no-action value; none of the expected
// results below contains one, so separators are always dropped.
constexpr auto kNone = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// The menus the engine builds: on the page, on a link, on an image, in a text field (with its
// separators and input-method items), on a misspelled word.
const std::vector<WebKitContextMenuAction> kPage = {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
                                                    WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                                                    WEBKIT_CONTEXT_MENU_ACTION_STOP,
                                                    WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                                                    kNone,
                                                    WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT};
const std::vector<WebKitContextMenuAction> kLink = {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                                                    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                                                    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
                                                    WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD};
const std::vector<WebKitContextMenuAction> kImage = {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
                                                     WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
                                                     WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
                                                     WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD};
const std::vector<WebKitContextMenuAction> kField = {WEBKIT_CONTEXT_MENU_ACTION_CUT,
                                                     WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                                     WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                                                     WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
                                                     WEBKIT_CONTEXT_MENU_ACTION_DELETE,
                                                     kNone,
                                                     WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
                                                     kNone,
                                                     WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
                                                     WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
                                                     WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
                                                     kNone,
                                                     WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT};
const std::vector<WebKitContextMenuAction> kMisspelled = {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
                                                          WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
                                                          WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
                                                          kNone,
                                                          WEBKIT_CONTEXT_MENU_ACTION_CUT,
                                                          WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                                          WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                                                          kNone,
                                                          WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL};

// Only cut, copy, paste and select all survive, each with its Spanish label, in the order they
// appear in the menu. From kField, paste as plain text, delete, emoji, input methods, unicode and
// inspect are all removed.
const std::vector<MenuEntry> kEditing = {{WEBKIT_CONTEXT_MENU_ACTION_CUT, "Cortar"},
                                         {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Copiar"},
                                         {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Pegar"},
                                         {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Seleccionar todo"}};

// The result depends on both inputs. Editing items outside an editable spot give an empty menu,
// and an editable spot with no editing items also gives an empty menu.
TEST(WindowLook, KeepsOnlyTheEditingItemsInsideATextField) {
  struct Case {
    const char* what;
    std::vector<WebKitContextMenuAction> actions;
    bool editable;
    std::vector<MenuEntry> expected;
  };
  const std::vector<Case> cases = {
      {"the page", kPage, false, {}},
      {"a link", kLink, false, {}},
      {"an image", kImage, false, {}},
      {"selected text on the page", {WEBKIT_CONTEXT_MENU_ACTION_COPY, kNone, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}, false, {}},
      {"a text field", kField, true, kEditing},
      {"a misspelled word", kMisspelled, true, kEditing},
      {"an empty text field", {WEBKIT_CONTEXT_MENU_ACTION_PASTE, kNone, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}, true,
       {{WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Pegar"}, {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Seleccionar todo"}}},
      {"navigation items said to be editable", kPage, true, {}},
      {"a field's text in the wrong place", kField, false, {}},
      {"nothing", {}, true, {}},
  };
  // The case's description is streamed into the failure message, so a failure names the menu it
  // came from.
  for (const auto& c : cases) EXPECT_EQ(menu_entries(c.actions, c.editable), c.expected) << c.what;
}

// Only settings.theme is read, and only the values "dark", "light" and "system" are kept. Anything
// else falls back to "system": an unknown name, a non-string value, settings that is not an
// object, theme at the top level, a root that is not an object, truncated JSON, or empty text.
TEST(WindowLook, ReadsTheSavedTheme) {
  // The first case carries other keys, maxQuality and jobs, to show that they do not affect the
  // result.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"settings":{"theme":"dark","maxQuality":"720p"},"jobs":[]})", "dark"},
      {R"({"settings":{"theme":"light"}})", "light"},
      {R"({"settings":{"theme":"system"}})", "system"},
      {R"({"settings":{"theme":"sepia"}})", "system"},
      {R"({"settings":{"theme":1}})", "system"},
      {R"({"settings":"dark"})", "system"},
      {R"({"theme":"dark"})", "system"},
      {R"(["dark"])", "system"},
      {R"({"settings":{"theme":"dark")", "system"},
      {"", "system"},
  };
  for (const auto& [document, theme] : cases) EXPECT_EQ(saved_theme(document), theme) << document;
}

// The second value in each case is the system's dark preference. Only "system" follows it; "light"
// and "dark" fix the colour whatever it says.
TEST(WindowLook, PaintsThePageBackgroundOfTheTheme) {
  const std::vector<std::tuple<const char*, bool, const char*>> cases = {
      {"system", false, "#f5f7f2"}, {"system", true, "#061b26"}, {"light", true, "#f5f7f2"},
      {"light", false, "#f5f7f2"},  {"dark", false, "#061b26"},  {"dark", true, "#061b26"},
  };
  for (const auto& [theme, dark, colour] : cases) EXPECT_STREQ(page_background(theme, dark), colour) << theme << dark;
}

// The colours are the page's own: its surface token, light by default and dark under the
// system's dark preference.
TEST(WindowLook, BackgroundsAreThePageSurfaceToken) {
  // The repository path is a compile-time macro. If the file cannot be read, css is empty and both
  // searches below fail, which stops the test.
  std::ifstream file(std::string(MIRELO_REPO_DIR) + "/src/ui/tokens.css");
  std::stringstream text;
  text << file.rdbuf();
  const std::string css = text.str();
  std::smatch light, dark;
  // The [^}]* keeps the match inside the first :root block, up to its first closing brace. The
  // capture is a six-digit lowercase hex colour.
  ASSERT_TRUE(std::regex_search(css, light, std::regex(R"(:root \{[^}]*--ds-surface-0: (#[0-9a-f]{6});)")));
  // Here [^}]* can pass the media query's opening braces, so it finds the token in the first rule
  // inside the dark block.
  ASSERT_TRUE(std::regex_search(css, dark, std::regex(R"(prefers-color-scheme: dark\)[^}]*--ds-surface-0: (#[0-9a-f]{6});)")));
  // Tying the function's output to the stylesheet keeps the hard-coded colours in the test above
  // from drifting apart from the page's own token.
  EXPECT_EQ(page_background("system", false), light[1].str());
  EXPECT_EQ(page_background("system", true), dark[1].str());
}

}  // namespace
}  // namespace mirelo::shell
