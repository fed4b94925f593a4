// gtk/file_drop.cpp: the engine asks for the drag's data while it moves over the view and again, or only,
// at the drop, so the list and the drop are matched by their drag, in whichever order they come.
#include "platform/gtk/file_drop.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/gtk/owned.h"

namespace kelvo::platform::gtk {

namespace {

constexpr gint kMaxUriListBytes = 1 << 20;
constexpr std::size_t kMaxPaths = 64;

struct Watch {
  std::function<void(const std::vector<std::filesystem::path>&)> on_drop;
  ObjectRef<GdkDragContext> drag;  // the drag the list or the drop below belong to
  std::optional<std::vector<std::filesystem::path>> paths;
  bool dropped = false;

  void forget() {
    drag.reset();
    paths.reset();
    dropped = false;
  }
  void follow(GdkDragContext* context) {
    if (drag.get() == context) return;
    forget();
    drag.reset(GDK_DRAG_CONTEXT(g_object_ref(context)));
  }
  void deliver_when_complete() {
    if (!dropped || !paths) return;
    std::vector<std::filesystem::path> files = std::move(*paths);
    forget();
    if (!files.empty()) on_drop(files);
  }
};

// The local files of a URI list (file: addresses of this machine), at most kMaxPaths.
std::vector<std::filesystem::path> local_files(GtkSelectionData* selection) {
  std::vector<std::filesystem::path> files;
  gint length = 0;
  gtk_selection_data_get_data_with_length(selection, &length);
  if (length <= 0 || length > kMaxUriListBytes) return files;
  g_auto(GStrv) uris = gtk_selection_data_get_uris(selection);
  if (!uris) return files;
  for (gchar** uri = uris; *uri && files.size() < kMaxPaths; ++uri) {
    g_autofree gchar* hostname = nullptr;
    g_autofree gchar* name = g_filename_from_uri(*uri, &hostname, nullptr);
    bool local = !hostname || g_strcmp0(hostname, "localhost") == 0;
    if (name && local) files.emplace_back(name);
  }
  return files;
}

bool from_this_program(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) != nullptr;
}

void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint,
                  gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  if (!selection || from_this_program(context)) return;
  if (gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string("text/uri-list")) return;
  watch.follow(context);
  watch.paths = local_files(selection);
  watch.deliver_when_complete();
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  if (from_this_program(context)) return FALSE;
  watch.follow(context);
  watch.dropped = true;
  watch.deliver_when_complete();
  return FALSE;  // the engine handles the drop itself
}

}  // namespace

void watch_file_drops(GtkWidget* widget,
                      std::function<void(const std::vector<std::filesystem::path>&)> on_drop) {
  auto* watch = new Watch;
  watch->on_drop = std::move(on_drop);
  g_object_set_data_full(G_OBJECT(widget), "kelvo-file-drops", watch,
                         [](gpointer data) { delete static_cast<Watch*>(data); });
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data), watch);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), watch);
}

}  // namespace kelvo::platform::gtk
