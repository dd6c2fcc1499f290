/* The limit of bench/bridge_roundtrip.py's call rows: a bare WebKitGTK program whose page posts
 * strings to a script message handler "bare", answered by evaluating window.__bare(<the string>)
 * in the page, which is how a minimal webview program hands a page its answers. No bridge, no
 * checks, no scripts of its own. With --function it answers through one fixed-source function
 * instead (webkit_web_view_call_async_javascript_function, the string passed as an argument and
 * parsed by JSON.parse), the other way to answer without a new script each time.
 *
 *   bare_message [--function] URL
 *
 * It ignores certificate errors, acceptable only because it is a benchmark baseline that talks
 * to 127.0.0.1. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean by_function;

static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                       gpointer view) {
  (void)manager;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  if (by_function) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, NULL);
    g_variant_dict_insert(&arguments, "m", "s", text);
    static const char body[] = "window.__bare(JSON.parse(m))";
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), body, -1,
                                                   g_variant_dict_end(&arguments), NULL, NULL, NULL,
                                                   NULL, NULL);
    g_free(text);
    return;
  }
  GString* script = g_string_new("window.__bare(");
  g_string_append(script, text);
  g_string_append_c(script, ')');
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script->str, (gssize)script->len, NULL,
                                      NULL, NULL, NULL, NULL);
  g_string_free(script, TRUE);
  g_free(text);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  by_function = argc == 3 && strcmp(argv[1], "--function") == 0;
  if (argc != 2 && !by_function) {
    g_printerr("usage: bare_message [--function] URL\n");
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_website_data_manager_set_tls_errors_policy(
      webkit_web_context_get_website_data_manager(context), WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 860);
  GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                 "user-content-manager", content, NULL);
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_message), view);
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[argc - 1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
