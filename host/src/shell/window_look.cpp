#include "shell/window_look.h"

#include <nlohmann/json.hpp>

namespace mirelo::shell {

std::vector<MenuEntry> menu_entries(const std::vector<WebKitContextMenuAction>& actions, bool editable) {
  std::vector<MenuEntry> entries;
  if (!editable) return entries;
  for (WebKitContextMenuAction action : actions) {
    switch (action) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT: entries.push_back({action, "Cortar"}); break;
      case WEBKIT_CONTEXT_MENU_ACTION_COPY: entries.push_back({action, "Copiar"}); break;
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE: entries.push_back({action, "Pegar"}); break;
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: entries.push_back({action, "Seleccionar todo"}); break;
      default: break;
    }
  }
  return entries;
}

std::string saved_theme(std::string_view state_document) {
  const auto state = nlohmann::json::parse(state_document, nullptr, false);
  if (!state.is_object()) return "system";
  const auto settings = state.find("settings");
  if (settings == state.end() || !settings->is_object()) return "system";
  const auto theme = settings->find("theme");
  if (theme == settings->end() || !theme->is_string()) return "system";
  const auto& text = theme->get_ref<const std::string&>();
  return text == "light" || text == "dark" ? text : "system";
}

// The splash's background in each theme (the page's surface-0 colour token).
const char* page_background(std::string_view theme, bool system_dark) {
  const bool dark = theme == "dark" || (theme != "light" && system_dark);
  return dark ? "#061b26" : "#f5f7f2";
}

}  // namespace mirelo::shell
