#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

namespace mirelo::shell {

struct PixbufUnref {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// The compiled-in 32 x 32 icon, decoded; null if it cannot be. Needs no display: start-up
// decodes it on a worker while the window is made.
Pixbuf decode_window_icon();

// Makes `icon` the default icon of every window made from now on. Main thread.
void set_default_window_icon(const Pixbuf& icon);

}  // namespace mirelo::shell
