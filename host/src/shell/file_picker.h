#pragma once
// Native file and folder dialogs for the commands that ask for them.
#include <gtk/gtk.h>

#include "core/router.h"

namespace mirelo::shell {

class FilePicker : public Shell {
 public:
  // Any thread. From a worker, the dialog runs on the main thread while the worker waits.
  std::vector<std::string> pick(const PickRequest& request) override;
  // Main thread: the window the dialogs belong to.
  void set_parent(GtkWindow* parent) { parent_ = parent; }

 private:
  GtkWindow* parent_ = nullptr;
};

}  // namespace mirelo::shell
