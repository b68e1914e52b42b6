/*
 * Remembers one thread as the main thread and hands closures from other threads to GLib's default
 * main context.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <thread>

namespace mirelo::shell {

namespace {
// A default id equals no running thread, so on_main_thread is false until mark_main_thread runs.
std::thread::id main_thread_id;
}

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void run_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  // The boxed closure runs once, then its destroy notify deletes it.
  auto* box = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace mirelo::shell
