// Mirelo Studio: the native host's entry. One application per session: a second launch hands
// over to the running one, which brings its window forward.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/app.h"
#include "commands/state.h"
#include "core/operations.h"
#include "net/curl_library.h"
#include "shell/main_thread.h"
#include "shell/main_window.h"
#include "shell/window_icon.h"
#include "shell/window_look.h"

namespace {

struct Host {
  mirelo::Settings settings;
  bool automation = false;
  std::unique_ptr<mirelo::shell::MainWindow> window;
  std::unique_ptr<mirelo::App> app;
  std::thread worker;  // makes the Startup, then opens libcurl
};

bool test_flag(const char* name) {
  const char* value = std::getenv(name);
  return value && std::strcmp(value, "1") == 0;
}

// What the window's first frame does not need: the App record (the work folder, the HTTP
// client), the theme saved in the state document and the decoded icon.
struct Startup {
  mirelo::Result<std::unique_ptr<mirelo::App>> app;
  std::string theme = "system";
  mirelo::shell::Pixbuf icon;
};

Startup prepare(mirelo::Settings settings, mirelo::HomeEnvironment home, mirelo::ProxyEnvironment proxies) {
  Startup startup{mirelo::setup_app(std::move(settings), home, std::move(proxies)), "system", nullptr};
  if (startup.app) {
    if (auto state = mirelo::load_state(**startup.app); state && state->is_string())
      startup.theme = mirelo::shell::saved_theme(state->get_ref<const std::string&>());
  }
  startup.icon = mirelo::shell::decode_window_icon();
  return startup;
}

void on_activate(GtkApplication* application, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->window) {
    // A second launch; its arguments and folder are not looked at.
    host->window->bring_forward();
    return;
  }
  // The window first: the page starts loading at once, and the rest is made on a worker
  // meanwhile. Both are done before this returns to the loop, so the window's first frame has
  // the saved theme's background and the page's first call, served by this loop, finds App.
  // The environment is read here: nothing may read it on one thread while another writes it.
  std::promise<Startup> handed;
  auto ready = handed.get_future();
  std::promise<void> window_made;
  host->worker = std::thread([handed = std::move(handed), window_made = window_made.get_future(),
                              settings = host->settings, home = mirelo::read_home_environment(),
                              proxies = mirelo::read_proxy_environment()]() mutable {
    try {
      handed.set_value(prepare(std::move(settings), std::move(home), std::move(proxies)));
    } catch (...) {
      handed.set_exception(std::current_exception());
    }
    // Then libcurl, which no frame needs, once the window is made: opening it holds the
    // loader's lock for several milliseconds, which the window's own loading would wait for.
    // A request made sooner waits for this opening.
    window_made.wait();
    mirelo::curl_library();
  });
  host->window = std::make_unique<mirelo::shell::MainWindow>(application, host->settings, host->automation);
  window_made.set_value();
  Startup startup = ready.get();
  if (!startup.app) {
    std::fprintf(stderr, "%s\n", startup.app.error().c_str());
    std::fflush(stderr);
    // Nothing was started that needs stopping. The worker may still be opening libcurl and the
    // engine's threads are running, so the process ends without running static destructors
    // under them (which crashed now and then).
    host->worker.join();
    std::_Exit(101);
  }
  host->app = std::move(*startup.app);
  host->window->set_app(host->app.get());
  host->window->show_theme(startup.theme);
  mirelo::shell::set_default_window_icon(startup.icon);
  host->window->set_icon(startup.icon.get());
}

void on_shutdown(GApplication*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->app) mirelo::kill_children(*host->app);
}

}  // namespace

int main(int argc, char** argv) {
  mirelo::shell::mark_main_thread();
  // Desktops match the window to tv.mirelo.studio.desktop by this name.
  g_set_prgname(mirelo::kBundleId);

  // The record lives until the process ends: detached tasks may still hold it.
  auto* host = new Host();
  host->settings = mirelo::load_settings();
  auto flags = G_APPLICATION_DEFAULT_FLAGS;
  if (mirelo::is_test_build()) {
    // Tests run several instances side by side, and WebKitWebDriver tells the web view that
    // it is driven through the inspector server's address.
    if (test_flag("MIRELO_TEST_NON_UNIQUE")) flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
    host->automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  }

  // Painted in software, the window needs no GL. Otherwise the toolkit asks the display for its
  // GL visuals, and the engine readies GPU buffer sharing before it starts its web process:
  // both load the GL stack first (without a GPU, Mesa and LLVM), and the page starts loading
  // 100-200 ms later (bench/launch.sh). Settings the user made stay.
  if (!mirelo::shell::accelerated_painting()) {
    g_setenv("GDK_GL", "disable", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  }

  GtkApplication* application = gtk_application_new(mirelo::kBundleId, flags);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), host);
  g_signal_connect(application, "shutdown", G_CALLBACK(on_shutdown), host);

  // Asked to end by a signal (the session ends, a terminal's Ctrl+C): end as when the window
  // closes, so the programs still running are stopped too.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal, +[](gpointer application) -> gboolean {
      g_application_quit(G_APPLICATION(application));
      return G_SOURCE_CONTINUE;
    }, application);
  }

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    std::fprintf(stderr, "no se pudo iniciar Mirelo Studio: %s\n", error ? error->message : "");
    return 101;
  }
  // The launch's arguments have no effect: only the program's name is handed on.
  char* arguments[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  int status = g_application_run(G_APPLICATION(application), argc > 0 ? 1 : 0, arguments);
  host->window.reset();
  if (host->worker.joinable()) host->worker.join();
  g_object_unref(application);
  return status;
}
