// Phase stamps of one launch for bench/launch.js (LAUNCH_PHASES=1), the same for the app and
// the bare window. Built twice from this file:
// - with PROBE_EXEC, a launcher that WebKitWebDriver starts in place of the executable: it notes
//   the time, preloads the library below and becomes the executable (MIRELO_PROBE_TARGET), so
//   the process keeps its id;
// - without, that library: it notes when the libraries are in place, when main starts, and the
//   first call of a few toolkit and engine functions both programs make, by wrapping them.
// Every stamp is a line "name epoch-ms" appended to MIRELO_PROBE_OUT.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

#ifdef PROBE_EXEC

int main(int argc, char** argv) {
  (void)argc;
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%.3f", now_ms());
  const char* target = getenv("MIRELO_PROBE_TARGET");
  const char* library = getenv("MIRELO_PROBE_LIBRARY");
  if (!target || !library) return 127;
  setenv("MIRELO_PROBE_EXEC_AT", stamp, 1);
  setenv("LD_PRELOAD", library, 1);
  argv[0] = (char*)target;
  execv(target, argv);
  return 127;
}

#else

static void note_at(const char* name, double at) {
  const char* path = getenv("MIRELO_PROBE_OUT");
  if (!path) return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return;
  char line[128];
  int n = snprintf(line, sizeof line, "%s %.3f\n", name, at);
  if (write(fd, line, n) < 0) {
  }
  close(fd);
}

static void note(const char* name) { note_at(name, now_ms()); }

// Only this process: the engine's helper processes inherit the environment.
__attribute__((constructor)) static void loaded(void) {
  double at = now_ms();
  unsetenv("LD_PRELOAD");
  const char* exec_at = getenv("MIRELO_PROBE_EXEC_AT");
  if (exec_at) note_at("exec", atof(exec_at));
  note_at("libraries", at);
}

static int (*real_main)(int, char**, char**);
static int probe_main(int argc, char** argv, char** env) {
  note("main");
  return real_main(argc, argv, env);
}

int __libc_start_main(int (*main)(int, char**, char**), int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*rtld_fini)(void), void* stack_end) {
  int (*next)(int (*)(int, char**, char**), int, char**, void (*)(void), void (*)(void), void (*)(void), void*) =
      dlsym(RTLD_NEXT, "__libc_start_main");
  real_main = main;
  return next(probe_main, argc, argv, init, fini, rtld_fini, stack_end);
}

// The first call of each, before and after it runs.
#define FIRST(name) const int name##_first = !name##_seen++
#define WRAP0(ret, name, params, args)                                        \
  static int name##_seen = 0;                                                 \
  ret name params {                                                           \
    static ret (*next) params;                                                \
    if (!next) next = dlsym(RTLD_NEXT, #name);                                \
    FIRST(name);                                                              \
    if (name##_first) note(#name);                                            \
    ret value = next args;                                                    \
    if (name##_first) note(#name ".done");                                    \
    return value;                                                             \
  }
#define WRAPV(name, params, args)                                             \
  static int name##_seen = 0;                                                 \
  void name params {                                                          \
    static void (*next) params;                                               \
    if (!next) next = dlsym(RTLD_NEXT, #name);                                \
    FIRST(name);                                                              \
    if (name##_first) note(#name);                                            \
    next args;                                                                \
    if (name##_first) note(#name ".done");                                    \
  }

typedef struct _GApplication GApplication;
typedef struct _GCancellable GCancellable;
typedef struct _GError GError;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitURISchemeResponse WebKitURISchemeResponse;
typedef struct _GInputStream GInputStream;

WRAP0(int, g_application_register, (GApplication * a, GCancellable* c, GError** e), (a, c, e))
WRAPV(gtk_init, (int* argc, char*** argv), (argc, argv))
WRAP0(WebKitWebContext*, webkit_web_context_new_ephemeral, (void), ())
WRAPV(webkit_web_view_load_uri, (WebKitWebView * view, const char* uri), (view, uri))
WRAPV(gtk_widget_show_all, (GtkWidget * widget), (widget))

// Each answer of the page's scheme, by path: when the host answered it.
static void served(WebKitURISchemeRequest* request) {
  static const char* (*path_of)(WebKitURISchemeRequest*);
  if (!path_of) path_of = dlsym(RTLD_NEXT, "webkit_uri_scheme_request_get_path");
  char name[96];
  snprintf(name, sizeof name, "serve:%s", path_of ? path_of(request) : "?");
  note(name);
}
// The app's handler asks for the request's view first: when a request reached the host.
WebKitWebView* webkit_uri_scheme_request_get_web_view(WebKitURISchemeRequest* request) {
  static WebKitWebView* (*next)(WebKitURISchemeRequest*);
  static const char* (*path_of)(WebKitURISchemeRequest*);
  if (!next) next = dlsym(RTLD_NEXT, "webkit_uri_scheme_request_get_web_view");
  if (!path_of) path_of = dlsym(RTLD_NEXT, "webkit_uri_scheme_request_get_path");
  char name[96];
  snprintf(name, sizeof name, "ask:%s", path_of ? path_of(request) : "?");
  note(name);
  return next(request);
}
void webkit_uri_scheme_request_finish(WebKitURISchemeRequest* r, GInputStream* s, long long n, const char* type) {
  static void (*next)(WebKitURISchemeRequest*, GInputStream*, long long, const char*);
  if (!next) next = dlsym(RTLD_NEXT, "webkit_uri_scheme_request_finish");
  served(r);
  next(r, s, n, type);
}
void webkit_uri_scheme_request_finish_with_response(WebKitURISchemeRequest* r, WebKitURISchemeResponse* response) {
  static void (*next)(WebKitURISchemeRequest*, WebKitURISchemeResponse*);
  if (!next) next = dlsym(RTLD_NEXT, "webkit_uri_scheme_request_finish_with_response");
  served(r);
  next(r, response);
}

// The main loop's first turn after the page load starts: the host has built the window and
// hands control back (the app through GApplication's iterations, the bare window gtk_main).
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
static int loop_seen = 0;
static void loop_turns(void) {
  if (webkit_web_view_load_uri_seen && !loop_seen++) note("loop");
}
int g_main_context_iteration(GMainContext* c, int may_block) {
  static int (*next)(GMainContext*, int);
  if (!next) next = dlsym(RTLD_NEXT, "g_main_context_iteration");
  loop_turns();
  return next(c, may_block);
}
void g_main_loop_run(GMainLoop* loop) {
  static void (*next)(GMainLoop*);
  if (!next) next = dlsym(RTLD_NEXT, "g_main_loop_run");
  loop_turns();
  next(loop);
}

#endif
