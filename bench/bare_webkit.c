/* The baseline of bench/startup_memory.py: a bare WebKitGTK program that opens a 1320 x 860
 * window and loads one URL, with no bridge, no menu and no scripts of its own.
 *
 *   bare_webkit [--accept-certificate] URL
 *
 * It trusts the loopback test certificate by ignoring certificate errors, which is acceptable
 * only because it is a benchmark baseline that talks to 127.0.0.1. With --accept-certificate it
 * takes the only way WebKitGTK 4.1 leaves a program for a certificate outside the system store,
 * the one the shell's loopback build must take: the first load fails verification, the
 * certificate presented is allowed for the host, and the page is loaded again. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* page_url;

static gboolean load_again(gpointer view) {
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_url);
  return G_SOURCE_REMOVE;
}

static gboolean on_tls_error(WebKitWebView* view, char* uri, GTlsCertificate* certificate,
                             GTlsCertificateFlags errors, gpointer data) {
  (void)errors;
  (void)data;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, NULL);
  if (!parsed) return FALSE;
  webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate,
                                                    g_uri_get_host(parsed));
  g_uri_unref(parsed);
  g_idle_add(load_again, view);
  return TRUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const gboolean accept = argc == 3 && strcmp(argv[1], "--accept-certificate") == 0;
  if (argc != 2 && !accept) {
    g_printerr("usage: bare_webkit [--accept-certificate] URL\n");
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  if (!accept) {
    webkit_website_data_manager_set_tls_errors_policy(
        webkit_web_context_get_website_data_manager(context), WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 860);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (accept) g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), NULL);
  page_url = argv[argc - 1];
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
