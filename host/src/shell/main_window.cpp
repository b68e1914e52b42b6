#include "shell/main_window.h"

#include <cstdlib>
#include <cstring>

#include "core/app.h"
#include "shell/page_files.h"
#include "shell/window_look.h"

namespace mirelo::shell {

namespace {

// "mirelo://app/<path>": the path, still percent-encoded; false for any other address.
bool page_path(const char* uri, std::string& path) {
  const std::string prefix = std::string(kPageOrigin) + "/";
  if (!uri || std::strncmp(uri, prefix.c_str(), prefix.size()) != 0) return false;
  path = uri + prefix.size() - 1;
  path = path.substr(0, path.find_first_of("?#"));
  return true;
}

// What the engine itself reports for the system's dark preference: the toolkit's setting, or a
// dark variant of its theme.
bool system_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  const std::string name = theme ? theme : "";
  g_free(theme);
  const auto ends_with = [&](const std::string& end) {
    return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
  };
  return prefer_dark || ends_with("-dark") || ends_with(":dark");
}

std::string decoded(const std::string& text) {
  char* plain = g_uri_unescape_string(text.c_str(), nullptr);
  std::string result = plain ? plain : "";
  g_free(plain);
  return result;
}

// A test build shows posters from the service double, whose certificate no root signs: the web
// view accepts that one certificate for that one host, and still refuses every other TLS error.
void trust_media_certificate(WebKitWebContext* context, const Settings& settings) {
  const std::string host = https_origin_host(settings.media_origin);
  if (host.empty() || settings.media_cert_pem.empty()) return;
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(settings.media_cert_pem.c_str(), -1, &error);
  if (!certificate) {
    g_printerr("mirelo-studio: the media certificate was not read: %s\n", error->message);
    g_error_free(error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  g_object_unref(certificate);
}

}  // namespace

bool accelerated_painting() {
  const char* asked = is_test_build() ? std::getenv("MIRELO_TEST_ACCELERATION") : nullptr;
  return asked && std::strcmp(asked, "always") == 0;
}

MainWindow::MainWindow(GtkApplication* application, const Settings& settings, bool automation)
    : policy_(page_policy(settings)) {
  // The page keeps nothing in the web view: no cookies, caches or storage on disk.
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context_, kScheme, on_scheme_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_),
                                                        kScheme);
  // The engine's own controls (date fields) and the page's Intl follow this, not the process
  // locale: the page is Spanish (Chile).
  const char* const languages[] = {"es-CL", "es", nullptr};
  webkit_web_context_set_preferred_languages(context_, languages);
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download), nullptr);
  if (is_test_build()) trust_media_certificate(context_, settings);
  if (automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* const allow[] = {"mirelo://app/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(page::kShellScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  // A page error would otherwise pass unseen while developing.
  webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, is_test_build());
  // Without a GPU the accelerated engine loads a software GL stack and compiles shaders before
  // its first frame: software painting shows the page sooner, with less memory, and the page's
  // animations stay smooth (bench/launch.sh). A test build may ask for "always" to compare.
  webkit_settings_set_hardware_acceleration_policy(web_settings, accelerated_painting()
                                                                      ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                      : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", web_settings,
                                       "user-content-manager", content, "is-controlled-by-automation",
                                       automation, nullptr));
  g_object_unref(web_settings);
  g_object_unref(content);

  channels_ = std::make_shared<PageChannels>(view_);
  bridge_ = std::make_unique<Bridge>([this] { return app_; }, channels_, &picker_);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  // Only WebKitWebDriver may close the window through the view (ending its session); the
  // page's own window.close() must not end the application.
  if (automation) g_signal_connect(view_, "close", G_CALLBACK(on_close), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);

  window_ = gtk_application_window_new(application);
  gtk_widget_set_name(window_, "main");
  gtk_window_set_title(GTK_WINDOW(window_), kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_widget_set_size_request(GTK_WIDGET(view_), kMinWidth, kMinHeight);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  paint_background("system");
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  picker_.set_parent(GTK_WINDOW(window_));

  webkit_web_view_load_uri(view_, kPageUrl);
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

MainWindow::~MainWindow() {
  channels_->detach();
  if (window_) gtk_widget_destroy(window_);
  if (window_css_) g_object_unref(window_css_);
  g_object_unref(context_);
}

void MainWindow::set_app(App* app) { app_ = app; }

void MainWindow::show_theme(const std::string& theme) {
  if (theme != "system") paint_background(theme);
}

void MainWindow::set_icon(GdkPixbuf* icon) {
  if (window_ && icon) gtk_window_set_icon(GTK_WINDOW(window_), icon);
}

// Until the page paints, the window and the view show the page's own background, not the
// toolkit's grey or the engine's white.
void MainWindow::paint_background(const std::string& theme) {
  const char* colour = page_background(theme, system_prefers_dark());
  GdkRGBA rgba;
  gdk_rgba_parse(&rgba, colour);
  webkit_web_view_set_background_color(view_, &rgba);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("#main { background-color: ") + colour + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(window_);
  if (window_css_) gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(window_css_));
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (window_css_) g_object_unref(window_css_);
  window_css_ = css;
}

void MainWindow::bring_forward() {
  if (!window_) return;
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->channels_->detach();
  self->window_ = nullptr;
  self->view_ = nullptr;
}

void MainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  std::string path;
  if (!self->view_ || webkit_uri_scheme_request_get_web_view(request) != self->view_ ||
      !page_path(webkit_uri_scheme_request_get_uri(request), path)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a page address");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string bridge = kBridgePath;
  if (path.rfind(bridge, 0) == 0) {
    self->bridge_->handle(request, decoded(path.substr(bridge.size())));
    return;
  }
  self->serve_file(request, decoded(path));
}

void MainWindow::serve_file(WebKitURISchemeRequest* request, const std::string& key) {
  ServedFile file = files_.get(key == "/" ? "/index.html" : key);
  if (!file.data) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the page is missing");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  respond(request, 200, "OK", g_bytes_ref(file.data),
          {{"Content-Type", content_type_of(file.key)}, {"Content-Security-Policy", policy_}});
}

// The view stays on the page: other addresses, new windows and downloads are refused.
gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string path;
      if (page_path(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)), path))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// The engine's stock menu would offer Back and Reload, which restart the page in the middle of
// uploads: only the editing items stay, inside a text field.
gboolean MainWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                     gpointer) {
  std::vector<WebKitContextMenuAction> actions;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    actions.push_back(webkit_context_menu_item_is_separator(entry) ? WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                                                    : webkit_context_menu_item_get_stock_action(entry));
  }
  const auto entries = menu_entries(actions, webkit_hit_test_result_context_is_editable(hit));
  if (entries.empty()) return TRUE;
  webkit_context_menu_remove_all(menu);
  for (const auto& entry : entries)
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(entry.action,
                                                                                              entry.label.c_str()));
  return FALSE;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void MainWindow::on_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

void MainWindow::on_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (self->window_) gtk_widget_destroy(self->window_);
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kAutomationName);
  webkit_application_info_set_version(info, 1, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     return static_cast<MainWindow*>(data)->view_;
                   }),
                   data);
}

gboolean MainWindow::on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!self->drag_inside_) {
    self->drag_inside_ = true;
    self->drag_dropped_ = false;
    self->drag_has_data_ = false;
    self->drag_paths_.clear();
    self->channels_->emit("drag-enter", Json::object());
  }
  return FALSE;  // WebKit handles the drag as well
}

void MainWindow::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // A drop, if one comes, is signalled right after this; decide once it had its chance.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<MainWindow*>(data);
        if (self->drag_inside_ && !self->drag_dropped_) {
          self->drag_inside_ = false;
          self->channels_->emit("drag-leave", Json::object());
        }
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean MainWindow::on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->drag_dropped_ = true;
  self->drag_inside_ = false;
  // No file list arrived while the pointer moved: nothing was dropped that the page can use.
  if (self->drag_has_data_) {
    Json payload = Json::object();
    payload["paths"] = self->drag_paths_;
    self->channels_->emit("drag-drop", payload);
  } else {
    self->channels_->emit("drag-leave", Json::object());
  }
  return FALSE;
}

void MainWindow::on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint,
                              guint, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (!uris) return;
  self->drag_has_data_ = true;
  self->drag_paths_.clear();
  for (gchar** uri = uris; *uri; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path) self->drag_paths_.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
}

}  // namespace mirelo::shell
