/* A window that is the source of a file drag: pressing in it and moving out drags the file
 * named on the command line as text/uri-list, the way a file manager does. It prints a line on
 * each step of the drag ("shown", "dragging", "accepted" once a target takes it, "ended"), so
 * that a test moves on when the step has happened. */
#include <gtk/gtk.h>

static char* uri;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint t,
                   gpointer u) {
  (void)w, (void)c, (void)info, (void)t, (void)u;
  char* uris[] = {uri, NULL};
  gtk_selection_data_set_uris(data, uris);
}

static void say(const char* step) {
  printf("%s\n", step);
  fflush(stdout);
}

static void on_action(GdkDragContext* c, GdkDragAction action, gpointer u) {
  (void)c, (void)u;
  if (action != 0) say("accepted");
}

static void on_begin(GtkWidget* w, GdkDragContext* c, gpointer u) {
  (void)w, (void)u;
  g_signal_connect(c, "action-changed", G_CALLBACK(on_action), NULL);
  say("dragging");
}

static void on_end(GtkWidget* w, GdkDragContext* c, gpointer u) {
  (void)w, (void)c, (void)u;
  say("ended");
}

static gboolean on_mapped(GtkWidget* w, GdkEvent* e, gpointer u) {
  (void)w, (void)e, (void)u;
  say("shown");
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) return 2;
  uri = g_filename_to_uri(argv[1], NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(area);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(area, "drag-begin", G_CALLBACK(on_begin), NULL);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
