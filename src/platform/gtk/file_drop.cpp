// gtk/file_drop.cpp: the engine hands the page a drop only where the page took the drag at the place the
// engine last told it of, and otherwise opens the file's address itself: a drop let go at once after a
// movement, before the page heard of the drag there, or over a part of the page that takes no drop, never
// reached the page. So a drop of files from another program is finished here, never by the engine, once
// its file list has come: the engine asks for the list while the drag moves over the view, and a drop that
// comes before the list asks for it itself.
#include "platform/gtk/file_drop.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/owned.h"

namespace kelvo::platform::gtk {

namespace {

constexpr gint kMaxUriListBytes = 1 << 20;
constexpr std::size_t kMaxPaths = 64;

GdkAtom uri_list_target() {
  return gdk_atom_intern_static_string("text/uri-list");
}

struct Watch {
  std::function<void(const FileDrop&)> on_drop;
  ObjectRef<GdkDragContext> drag;  // the drag the list and the drop below belong to
  std::optional<std::vector<std::filesystem::path>> paths;
  // Taken from the engine and waiting for the list: where it was let go, and when.
  std::optional<std::pair<double, double>> dropped_at;
  guint time = 0;
  ObjectRef<GdkDragContext> finished;  // the last drag whose drop was taken: the engine hears no more of it

  void forget() {
    drag.reset();
    paths.reset();
    dropped_at.reset();
  }
  void follow(GdkDragContext* context) {
    if (drag.get() == context) return;
    forget();
    drag.reset(GDK_DRAG_CONTEXT(g_object_ref(context)));
  }
  bool waiting(GdkDragContext* context) const { return dropped_at && drag.get() == context; }
  // Ends the taken drop for the source and hands its files on.
  void finish() {
    std::vector<std::filesystem::path> files = std::move(*paths);
    auto [x, y] = *dropped_at;
    guint at = time;
    finished = std::move(drag);
    forget();
    gtk_drag_finish(finished.get(), !files.empty(), FALSE, at);
    if (!files.empty()) on_drop(FileDrop{std::move(files), x, y});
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

bool offers_uri_list(GdkDragContext* context) {
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list_target()) return true;
  return false;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                  guint, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  bool waiting = watch.waiting(context);
  bool done = watch.finished.get() == context;
  // The drop is over for the engine as well: data coming late would start its drag anew in the page.
  if (waiting || done) g_signal_stop_emission_by_name(widget, "drag-data-received");
  if (done || !selection || from_this_program(context)) return;
  if (gtk_selection_data_get_target(selection) != uri_list_target()) return;
  watch.follow(context);
  watch.paths = local_files(selection);
  if (waiting) watch.finish();
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  if (from_this_program(context) || !offers_uri_list(context)) return FALSE;
  watch.follow(context);
  // A list without a file of this machine (a web page's link) is the engine's to drop.
  if (watch.paths && watch.paths->empty()) return FALSE;
  watch.dropped_at = {x, y};
  watch.time = time;
  if (watch.paths)
    watch.finish();
  else
    gtk_drag_get_data(widget, context, uri_list_target(), time);
  return TRUE;  // the engine's own drop handling does not run
}

}  // namespace

void watch_file_drops(GtkWidget* widget, std::function<void(const FileDrop&)> on_drop) {
  auto* watch = new Watch;
  watch->on_drop = std::move(on_drop);
  g_object_set_data_full(G_OBJECT(widget), "kelvo-file-drops", watch,
                         [](gpointer data) { delete static_cast<Watch*>(data); });
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data), watch);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), watch);
}

}  // namespace kelvo::platform::gtk
