// The anchor of bench/launch.sh: the bare engine with the app's window settings and nothing of
// the app. One GTK window, one WebKitGTK view on an ephemeral context, painted in software with
// the toolkit's GL probe and the engine's GPU buffer sharing off, and a tiny page from a secure
// custom scheme that draws the splash's background and skeleton (what the benchmark looks for
// on screen). No application object, no bus name, no icon, no state, no bridge.
// WebKitWebDriver can launch and drive it like the app (browserName "bare-window").
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdlib.h>
#include <string.h>

static const char kPage[] =
    "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>bare</title><style>"
    "html,body{margin:0;height:100%;background:#f5f7f2}"
    "body{display:grid;place-items:center}"
    "div{display:grid;gap:12px;width:520px}"
    "span{display:block;background:#ebefe5;border-radius:12px;height:48px}"
    "span:first-child{width:55%;height:14px}"
    "p{margin:0;font:600 20px sans-serif;color:#0b3a4a}"
    "</style></head><body><div><p>Studio</p><span></span><span></span><span></span></div></body></html>";

static GtkWidget* view;

static void on_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer data) {
  (void)session;
  (void)data;
  return WEBKIT_WEB_VIEW(view);
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data) {
  (void)context;
  (void)data;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-window");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char** argv) {
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);
  const gboolean automation = getenv("WEBKIT_INSPECTOR_SERVER") != NULL;

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "bare", on_request, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                 "is-controlled-by-automation", automation, NULL));
  g_object_unref(settings);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 760);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  // WebKitWebDriver ends its session by closing the view.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
