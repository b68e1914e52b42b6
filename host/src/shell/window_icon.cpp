#include "shell/window_icon.h"

#include <gtk/gtk.h>

extern "C" const unsigned char mirelo_window_icon[];
extern "C" const unsigned char mirelo_window_icon_end[];

namespace mirelo::shell {

void set_default_window_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  gsize size = static_cast<gsize>(mirelo_window_icon_end - mirelo_window_icon);
  if (gdk_pixbuf_loader_write(loader, mirelo_window_icon, size, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);
}

}  // namespace mirelo::shell
