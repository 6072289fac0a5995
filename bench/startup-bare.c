/* The yardstick for the start-up benchmark: a bare WebKitGTK window of the
 * same size that serves desktop/dist from disk under its own scheme and loads
 * the dashboard. Prints "loaded" on standard error when the page has loaded.
 * usage: startup-bare <dist folder> */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <string.h>

/* Set once in main, before a request can reach serve. It points at an argv string, which lives as
   long as the process, so it is not freed. */
static const char *dist;

static const char *mime_for(const char *path) {
  /* The last dot decides, so "app.min.js" is served as text/javascript. The match is
     case-sensitive: ".HTML" gets the generic type. */
  const char *dot = strrchr(path, '.');
  if (!dot) return "application/octet-stream";
  if (!strcmp(dot, ".html")) return "text/html";
  if (!strcmp(dot, ".js")) return "text/javascript";
  if (!strcmp(dot, ".css")) return "text/css";
  if (!strcmp(dot, ".svg")) return "image/svg+xml";
  if (!strcmp(dot, ".png")) return "image/png";
  return "application/octet-stream";
}

/* WebKit waits for an answer to each request, so both branches finish it once, with the file's
   bytes or with a not-found error. */
static void serve(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  const char *path = webkit_uri_scheme_request_get_path(request);
  char *file = g_build_filename(dist, path, NULL);
  gchar *contents = NULL;
  gsize length = 0;
  if (!g_file_get_contents(file, &contents, &length, NULL)) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    /* The stream takes over contents and frees it with g_free, so the buffer must not be freed
       here too. The unref below gives up only our reference. */
    GInputStream *stream = g_memory_input_stream_new_from_data(contents, length, g_free);
    webkit_uri_scheme_request_finish(request, stream, length, mime_for(path));
    g_object_unref(stream);
  }
  g_free(file);
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view; (void)data;
  if (event == WEBKIT_LOAD_FINISHED) fprintf(stderr, "loaded\n");
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  /* Taken before gtk_init, which may remove arguments it knows from argv. */
  dist = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_get_default();
  /* The scheme and its handler have to be registered before the load below, which already needs
     them. */
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget *view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/dashboard.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
