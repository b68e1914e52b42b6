/* Test helper: a person's pointer and keyboard on the X display, through XTest.
 *
 *   mirelo_input drag [--leave] X Y FILE...
 *       Drags the files through the X drag-and-drop protocol: starts in its own small window,
 *       moves to the point (X, Y) and releases there (a drop), or with --leave comes back and
 *       releases over its own window (the drag only passes over the point). Exits 0 when the
 *       drag ended, 2 when it did not within ten seconds.
 *   mirelo_input keys X Y KEY...
 *   mirelo_input keys --dialog KEY...
 *       Puts the pointer at (X, Y), or on a dialog window once one is shown (within ten
 *       seconds), since the keyboard follows the pointer when no window manager runs, and
 *       types: "<Name>" is one key by its X name, "<ctrl>x" that key with Control, anything
 *       else is typed as text. */
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>

enum { SOURCE_X = 1400, SOURCE_Y = 1000, SOURCE_SIZE = 120, STEPS = 24 };

static gchar **uris;
static int target_x, target_y, leave, step, status = 2;
static GtkWidget *window;

static void move_to(int x, int y) {
  Display *display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
}

static void button(gboolean down) {
  Display *display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XTestFakeButtonEvent(display, 1, down, CurrentTime);
  XFlush(display);
}

static void on_data_get(GtkWidget *widget, GdkDragContext *context, GtkSelectionData *data, guint info,
                        guint time, gpointer user) {
  (void)widget, (void)context, (void)info, (void)time, (void)user;
  gtk_selection_data_set_uris(data, uris);
}

static void on_drag_end(GtkWidget *widget, GdkDragContext *context, gpointer user) {
  (void)widget, (void)context, (void)user;
  status = 0;
  gtk_main_quit();
}

/* One pointer event every 30 ms: press, travel to the point (and back with --leave), release. */
static gboolean tick(gpointer user) {
  (void)user;
  const int start_x = SOURCE_X + SOURCE_SIZE / 2, start_y = SOURCE_Y + SOURCE_SIZE / 2;
  const int total = leave ? 2 * STEPS : STEPS;
  if (step == 0) {
    move_to(start_x, start_y);
    button(TRUE);
  } else if (step <= total) {
    int i = step <= STEPS ? step : 2 * STEPS - step;
    move_to(start_x + (target_x - start_x) * i / STEPS, start_y + (target_y - start_y) * i / STEPS);
  } else if (step == total + 4) {
    button(FALSE);
    return G_SOURCE_REMOVE;
  }
  step++;
  return G_SOURCE_CONTINUE;
}

static gboolean give_up(gpointer user) {
  (void)user;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static gboolean begin(GtkWidget *widget, GdkEvent *event, gpointer user) {
  (void)widget, (void)event, (void)user;
  g_timeout_add(30, tick, NULL);
  return FALSE;
}

/* One key press of the keyboard: the key, with Shift and Control as asked. */
typedef struct {
  KeyCode code;
  gboolean shift, control;
} Key;

static GArray *keys;
static guint key_index;

static void add_key(KeySym symbol, gboolean control) {
  Display *display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Key key = {XKeysymToKeycode(display, symbol), FALSE, control};
  if (!key.code) return;
  key.shift = XkbKeycodeToKeysym(display, key.code, 0, 0) != symbol;
  g_array_append_val(keys, key);
}

static void parse_keys(int count, char **words) {
  keys = g_array_new(FALSE, FALSE, sizeof(Key));
  for (int i = 0; i < count; i++) {
    const char *word = words[i];
    if (g_str_has_prefix(word, "<ctrl>")) {
      add_key(XStringToKeysym(word + 6), TRUE);
    } else if (word[0] == '<' && word[strlen(word) - 1] == '>') {
      gchar *name = g_strndup(word + 1, strlen(word) - 2);
      add_key(XStringToKeysym(name), FALSE);
      g_free(name);
    } else {
      for (const char *c = word; *c; c++) add_key(gdk_unicode_to_keyval((guchar)*c), FALSE);
    }
  }
}

static void press(KeyCode code, gboolean down) {
  Display *display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XTestFakeKeyEvent(display, code, down, CurrentTime);
}

static gboolean type_next(gpointer user) {
  (void)user;
  Display *display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  if (key_index >= keys->len) {
    status = 0;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  Key key = g_array_index(keys, Key, key_index++);
  KeyCode shift = XKeysymToKeycode(display, XK_Shift_L), control = XKeysymToKeycode(display, XK_Control_L);
  if (key.control) press(control, TRUE);
  if (key.shift) press(shift, TRUE);
  press(key.code, TRUE);
  press(key.code, FALSE);
  if (key.shift) press(shift, FALSE);
  if (key.control) press(control, FALSE);
  XFlush(display);
  return G_SOURCE_CONTINUE;
}

/* The centre of a shown top-level window that belongs to another (a dialog); FALSE when none.
 * Popups (the location field's completion list, menus, tooltips) are override-redirect and
 * may name the dialog as their owner too: the pointer over one would take the keys away from
 * the dialog, or choose the completion it hovers. */
static gboolean find_dialog(int *x, int *y) {
  Display *display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window root = DefaultRootWindow(display), parent, *children = NULL;
  unsigned int count = 0;
  gboolean found = FALSE;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return FALSE;
  for (unsigned int i = count; i-- > 0 && !found;) {
    XWindowAttributes attributes;
    Window owner;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        !attributes.override_redirect && XGetTransientForHint(display, children[i], &owner)) {
      *x = attributes.x + attributes.width / 2;
      *y = attributes.y + attributes.height / 2;
      found = TRUE;
    }
  }
  if (children) XFree(children);
  return found;
}

static gboolean wait_for_dialog(gpointer user) {
  (void)user;
  int x, y;
  if (!find_dialog(&x, &y)) return G_SOURCE_CONTINUE;
  move_to(x, y);
  g_timeout_add(40, type_next, NULL);
  return G_SOURCE_REMOVE;
}

static int run_keys(int argc, char **argv) {
  const gboolean dialog = argc > 2 && strcmp(argv[2], "--dialog") == 0;
  const int first = dialog ? 3 : 4;
  if (argc <= first) {
    g_printerr("usage: %s keys X Y|--dialog KEY...\n", argv[0]);
    return 1;
  }
  parse_keys(argc - first, argv + first);
  if (dialog) {
    g_timeout_add(50, wait_for_dialog, NULL);
  } else {
    move_to(atoi(argv[2]), atoi(argv[3]));
    g_timeout_add(40, type_next, NULL);
  }
  g_timeout_add(10000, give_up, NULL);
  gtk_main();
  return status;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc > 1 && strcmp(argv[1], "keys") == 0) return run_keys(argc, argv);
  if (argc < 2 || strcmp(argv[1], "drag") != 0) {
    g_printerr("usage: %s drag|keys ...\n", argv[0]);
    return 1;
  }
  argc--, argv++;
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "--leave") == 0) leave = 1, first = 2;
  if (argc < first + 3) {
    g_printerr("usage: mirelo_input drag [--leave] X Y FILE...\n");
    return 1;
  }
  target_x = atoi(argv[first]);
  target_y = atoi(argv[first + 1]);
  int count = argc - first - 2;
  uris = g_new0(gchar *, count + 1);
  for (int i = 0; i < count; i++) uris[i] = g_filename_to_uri(argv[first + 2 + i], NULL, NULL);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), SOURCE_SIZE, SOURCE_SIZE);
  gtk_window_move(GTK_WINDOW(window), SOURCE_X, SOURCE_Y);
  GtkWidget *box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  static const GtkTargetEntry targets[] = {{"text/uri-list", 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  /* Its own window takes a drop too, so a drag brought back ends at once. */
  gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(begin), NULL);
  gtk_widget_show_all(window);
  g_timeout_add(10000, give_up, NULL);
  gtk_main();
  g_strfreev(uris);
  return status;
}
