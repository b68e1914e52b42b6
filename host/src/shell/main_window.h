#pragma once
// The one window, "main": a web view showing the embedded page, the bridge to the commands,
// the drag-and-drop events, and the hooks that let WebKitWebDriver drive it in tests.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "shell/bridge.h"
#include "shell/file_picker.h"
#include "shell/page_channels.h"
#include "shell/page_scheme.h"

namespace mirelo::shell {

inline constexpr int kWidth = 1040;
inline constexpr int kHeight = 760;
inline constexpr int kMinWidth = 560;
inline constexpr int kMinHeight = 480;

// The name the application gives WebKitWebDriver (its browserName capability).
inline constexpr const char* kAutomationName = "mirelo-studio";

// Whether the engine paints with the GPU: never, unless a test build asks for it to compare.
bool accelerated_painting();

class MainWindow {
 public:
  // Creates the window and starts loading the page. `automation`: WebKitWebDriver started us.
  MainWindow(GtkApplication* application, const Settings& settings, bool automation);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The App record, once it exists; commands are answered from then on.
  void set_app(App* app);
  // Until the page paints, the window shows the background of the theme the person chose
  // ("light", "dark" or "system", from the saved state document).
  void show_theme(const std::string& theme);
  // The window's icon; the window exists before the icon is decoded.
  void set_icon(GdkPixbuf* icon);
  // A second launch: un-minimize, then take the focus.
  void bring_forward();

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_close(WebKitWebView*, gpointer self);
  static void on_download(WebKitWebContext*, WebKitDownload*, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  void serve_file(WebKitURISchemeRequest* request, const std::string& key);
  void paint_background(const std::string& theme);

  std::string policy_;
  App* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkCssProvider* window_css_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  PageFiles files_;
  FilePicker picker_;
  std::shared_ptr<PageChannels> channels_;
  std::unique_ptr<Bridge> bridge_;

  // Drag and drop: GTK reports a leave before every drop, and the data arrives while the
  // pointer moves, so a leave is sent only when no drop follows it.
  bool drag_inside_ = false;
  bool drag_dropped_ = false;
  bool drag_has_data_ = false;
  std::vector<std::string> drag_paths_;
};

}  // namespace mirelo::shell
