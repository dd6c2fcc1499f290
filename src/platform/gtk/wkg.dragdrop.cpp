/*
 * Turns GTK's drag signals on one widget into Enter, Over, Leave and Drop reports. A DragState
 * shared by the handlers records how far the drag has come. The first motion asks for the dragged
 * paths, and their arrival reports Enter; motions after that report Over. A drop asks for the
 * paths again and is reported when they arrive, while a leave waits in an idle callback that a
 * motion or a drop cancels.
 */
#include "platform/gtk/wkg.dragdrop.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"

namespace halverd::platform::gtk {

namespace {

// GTK sends drag-leave right before drag-drop; a leave is only reported once it is clear that
// no drop follows it.
struct DragState {
  std::function<void(DragDrop)> report;
  // Entering and Dropping both wait for drag-data-received; the stage tells which request the
  // arriving data answers.
  enum class Stage { Idle, Entering, Over, Dropping } stage = Stage::Idle;
  PhysicalPoint position;
  // Nonzero only while report_leave is queued, so it also serves as the "leave pending" flag.
  guint leave_source = 0;
};

bool external(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == nullptr;
}

std::vector<std::string> dropped_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  GStrvPtr uris(gtk_selection_data_get_uris(data));
  if (!uris) return paths;
  for (char** uri = uris.get(); *uri; ++uri) {
    GCharsPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());
  }
  return paths;
}

void request_uris(GtkWidget* widget, GdkDragContext* context, guint time) {
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

void cancel_pending_leave(DragState& state) {
  if (state.leave_source) g_source_remove(std::exchange(state.leave_source, 0));
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer data) {
  if (!external(context)) return FALSE;
  auto& state = *static_cast<DragState*>(data);
  // The pointer is back before the leave was reported, so the drag goes on in its old stage
  // without a second Enter.
  cancel_pending_leave(state);
  state.position = {double(x), double(y)};
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (state.stage == DragState::Stage::Idle) {
    // Enter carries the paths, which arrive in drag-data-received.
    state.stage = DragState::Stage::Entering;
    request_uris(widget, context, time);
  } else if (state.stage == DragState::Stage::Over) {
    // Motions during Entering only update the position, so Over never comes before Enter, and
    // Enter carries the latest position.
    state.report(DragDrop{DragDrop::Phase::Over, {}, state.position});
  }
  return TRUE;
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer data) {
  if (!external(context)) return FALSE;
  auto& state = *static_cast<DragState*>(data);
  cancel_pending_leave(state);
  state.position = {double(x), double(y)};
  // Set before the request, so that the next data to arrive counts as the drop, even if the paths
  // asked for on entering are still due.
  state.stage = DragState::Stage::Dropping;
  request_uris(widget, context, time);
  return TRUE;
}

void on_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                      GtkSelectionData* selection, guint, guint time, gpointer data) {
  if (!external(context)) return;
  auto& state = *static_cast<DragState*>(data);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  if (state.stage == DragState::Stage::Entering) {
    state.stage = DragState::Stage::Over;
    state.report(DragDrop{DragDrop::Phase::Enter, dropped_paths(selection), state.position});
  } else if (state.stage == DragState::Stage::Dropping) {
    state.stage = DragState::Stage::Idle;
    // Coordinates of 0, 0 are taken as not given, and the position noted in on_drop stands.
    if (x || y) state.position = {double(x), double(y)};
    state.report(DragDrop{DragDrop::Phase::Drop, dropped_paths(selection), state.position});
    // Handled, and nothing to delete at the source.
    gtk_drag_finish(context, TRUE, FALSE, time);
  }
}

gboolean report_leave(gpointer data) {
  auto& state = *static_cast<DragState*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id must not be left for
  // cancel_pending_leave to remove again.
  state.leave_source = 0;
  // Dropping, or dropped since: under Wayland the compositor's leave follows the drop, and the
  // dropped data may arrive before this runs.
  if (state.stage == DragState::Stage::Dropping || state.stage == DragState::Stage::Idle) {
    return G_SOURCE_REMOVE;
  }
  state.stage = DragState::Stage::Idle;
  state.report(DragDrop{DragDrop::Phase::Leave, {}, state.position});
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  if (!external(context)) return;
  auto& state = *static_cast<DragState*>(data);
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (state.stage == DragState::Stage::Idle || state.leave_source) return;
  // An idle callback runs only after the current signal is done, which lets a drop that follows
  // directly cancel it.
  state.leave_source = g_idle_add(&report_leave, &state);
}

void free_state(gpointer data) {
  auto* state = static_cast<DragState*>(data);
  // The queued callback points at the state and must go before it is deleted.
  cancel_pending_leave(*state);
  delete state;
}

}  // namespace

// Call it once per widget: setting the data again would free the first state while its handlers
// still use it.
void take_over_drag_and_drop(GtkWidget* widget, std::function<void(DragDrop)> report) {
  auto* state = new DragState();
  state->report = std::move(report);
  // The state lives exactly as long as the widget.
  g_object_set_data_full(G_OBJECT(widget), "halverd-drag-state", state, &free_state);
  g_signal_connect(widget, "drag-motion", G_CALLBACK(&on_motion), state);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(&on_drop), state);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(&on_data_received), state);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(&on_leave), state);
}

}  // namespace halverd::platform::gtk
