#pragma once
// What the window shows around the page: the colour behind it until the page paints, and the
// right-click menu. Plain functions, so they are testable without a display.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace mirelo::shell {

// One item of the right-click menu: the engine's action under our own label.
struct MenuEntry {
  WebKitContextMenuAction action;
  std::string label;
  bool operator==(const MenuEntry&) const = default;
};

// The items to show for a menu the engine offers with `actions` (a separator as NO_ACTION), in
// its order; empty: show no menu. The engine's navigation items (Back, Reload, ...) would
// restart the page in the middle of uploads, so only the editing items stay, and only inside a
// text field (`editable`).
std::vector<MenuEntry> menu_entries(const std::vector<WebKitContextMenuAction>& actions, bool editable);

// The theme the person chose ("light", "dark" or "system") in the page's saved state
// document; "system" when the text holds none.
std::string saved_theme(std::string_view state_document);

// The page's background (its splash's), "#rrggbb", for a chosen theme; "system" follows
// `system_dark`.
const char* page_background(std::string_view theme, bool system_dark);

}  // namespace mirelo::shell
