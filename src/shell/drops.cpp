#include "shell/drops.h"

#include <memory>
#include <utility>

#include "platform/glib_ptr.h"
#include "shell/rules.h"
#include "shell/signal.h"

namespace shell {

namespace {

// The drag now over the view. WebKit asks for the data while the drag moves, so the paths may
// arrive before the drop or after it.
struct DropState {
  std::function<void(std::vector<std::string>)> deliver;
  std::vector<std::string> paths;
  // The drag those paths belong to: a drag that left without dropping must not hand its paths to
  // a later drop. Compared only, never dereferenced.
  const void* drag = nullptr;
  bool has_data = false;
  bool dropped = false;

  void forget() {
    paths.clear();
    drag = nullptr;
    has_data = false;
  }

  // Delivers the drop that has happened, once its data is in; either way the drop is over then, so
  // nothing of it lingers for the next drag.
  void deliver_when_complete() {
    if (!dropped || !has_data) return;
    std::vector<std::string> delivered = std::move(paths);
    forget();
    dropped = false;
    if (!delivered.empty()) deliver(std::move(delivered));
  }
};

void on_drag_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint, guint,
                  DropState* state) {
  platform::GStrvPtr uris(gtk_selection_data_get_uris(selection));
  state->paths = uris ? paths_from_uris(uris.get()) : std::vector<std::string>{};
  state->drag = drag;
  state->has_data = true;
  state->deliver_when_complete();
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, DropState* state) {
  // Paths from an earlier drag that was cancelled; this drop's data follows.
  if (state->has_data && state->drag != drag) state->forget();
  state->dropped = true;
  state->deliver_when_complete();
  return FALSE;
}

constexpr const char* state_key = "tolmira-file-drops";

}  // namespace

// "drag-leave" also comes just before "drag-drop", so it clears nothing: the drop decides.
void accept_file_drops(WebKitWebView* view, std::function<void(std::vector<std::string>)> deliver) {
  auto owned = std::make_unique<DropState>();
  owned->deliver = std::move(deliver);
  DropState* state = owned.release();
  // Freed when the view is finalized, after its signal handlers are gone.
  g_object_set_data_full(G_OBJECT(view), state_key, state, [](gpointer data) { delete static_cast<DropState*>(data); });
  connect_borrowed<&on_drag_data>(view, "drag-data-received", state);
  connect_borrowed<&on_drag_drop>(view, "drag-drop", state);
}

}  // namespace shell
