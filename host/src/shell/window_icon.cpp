#include "shell/window_icon.h"

#include <gtk/gtk.h>

extern "C" const unsigned char mirelo_window_icon[];
extern "C" const unsigned char mirelo_window_icon_end[];

namespace mirelo::shell {

Pixbuf decode_window_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  Pixbuf icon;
  const auto size = static_cast<gsize>(mirelo_window_icon_end - mirelo_window_icon);
  const bool written = gdk_pixbuf_loader_write(loader, mirelo_window_icon, size, nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  if (written && closed) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icon.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
  }
  g_object_unref(loader);
  return icon;
}

void set_default_window_icon(const Pixbuf& icon) {
  if (icon) gtk_window_set_default_icon(icon.get());
}

}  // namespace mirelo::shell
