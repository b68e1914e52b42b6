/*
 * Shows a native GTK file or folder chooser built from a PickRequest and returns the chosen local
 * paths, or an empty list when nothing is accepted. On the main thread the dialog runs its own
 * nested loop and is answered directly. From another thread the dialog is built and shown on the
 * main thread, and its "response" handler fulfils a promise the calling thread blocks on. A shared
 * Waiting record carries that promise and the dialog between the two threads.
 */
#include "shell/file_picker.h"

#include <future>
#include <string>
#include <memory>

#include "shell/main_thread.h"

namespace mirelo::shell {

namespace {

GtkFileChooserNative* make_dialog(const PickRequest& request, GtkWindow* parent) {
  const bool folder = request.folder;
  // The request's own title wins; with none, the default depends on whether a folder or files are
  // asked for.
  const std::string title = !request.title.empty() ? request.title : folder ? "Elegir carpeta" : "Elegir archivos";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      folder ? "_Seleccionar" : "_Abrir", "_Cancelar");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Started on "Recent", a folder chooser lists files and offers nothing to select.
  if (folder) gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  for (const auto& filter : request.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  return dialog;
}

std::vector<std::string> chosen(GtkFileChooserNative* dialog, gint response) {
  std::vector<std::string> paths;
  // Cancel, closing the dialog or any answer other than accept gives an empty list, without
  // reading the chooser.
  if (response != GTK_RESPONSE_ACCEPT) return paths;
  GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
  for (GSList* item = files; item; item = item->next) {
    // Each name is copied into the string before it is freed, and the list itself is freed after
    // the loop.
    paths.emplace_back(static_cast<char*>(item->data));
    g_free(item->data);
  }
  g_slist_free(files);
  return paths;
}

struct Waiting {
  std::promise<std::vector<std::string>> promise;
  GtkFileChooserNative* dialog = nullptr;
};

}  // namespace

std::vector<std::string> FilePicker::pick(const PickRequest& request) {
  if (on_main_thread()) {
    GtkFileChooserNative* dialog = make_dialog(request, parent_);
    // This blocks in a nested loop until the person answers; the dialog is released only after the
    // paths are read from it.
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    auto paths = chosen(dialog, response);
    g_object_unref(dialog);
    return paths;
  }
  auto waiting = std::make_shared<Waiting>();
  auto result = waiting->promise.get_future();
  run_on_main([this, waiting, request] {
    waiting->dialog = make_dialog(request, parent_);
    // The heap-held copy keeps Waiting alive for the handler; the destroy notify deletes it when
    // the handler is disconnected.
    auto* box = new std::shared_ptr<Waiting>(waiting);
    g_signal_connect_data(
        waiting->dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog*, gint response, gpointer data) {
          auto& held = *static_cast<std::shared_ptr<Waiting>*>(data);
          // Setting the value wakes the thread waiting on the future below; the dialog is released
          // only afterwards.
          held->promise.set_value(chosen(held->dialog, response));
          g_object_unref(held->dialog);
        }),
        box, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Waiting>*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(waiting->dialog));
  });
  // The calling thread waits here until the dialog on the main thread is answered.
  return result.get();
}

}  // namespace mirelo::shell
