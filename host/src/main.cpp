// Mirelo Studio: the native host's entry.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/app.h"

namespace {

struct Host {
  std::unique_ptr<mirelo::App> app;
  GtkWidget* window = nullptr;
};

void on_activate(GtkApplication* application, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->window) {
    // A second launch: bring the window forward.
    gtk_window_deiconify(GTK_WINDOW(host->window));
    gtk_window_present(GTK_WINDOW(host->window));
    return;
  }
  host->window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(host->window), mirelo::kProductName);
  gtk_window_set_default_size(GTK_WINDOW(host->window), 1040, 760);
  auto app = mirelo::setup_app(mirelo::load_settings(), mirelo::read_home_environment(),
                               mirelo::read_proxy_environment());
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    std::exit(101);
  }
  host->app = std::move(*app);
  gtk_widget_show_all(host->window);
}

void on_shutdown(GApplication*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->app) mirelo::kill_children(*host->app);
}

}  // namespace

int main(int argc, char** argv) {
  // The record lives until the process ends: detached tasks may still hold it.
  auto* host = new Host();
  GtkApplication* application = gtk_application_new(mirelo::kBundleId, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), host);
  g_signal_connect(application, "shutdown", G_CALLBACK(on_shutdown), host);
  int status = g_application_run(G_APPLICATION(application), argc, argv);
  g_object_unref(application);
  return status;
}
