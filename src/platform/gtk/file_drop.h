// gtk/file_drop.h: the paths of files that another program drops onto a view.
#pragma once
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace kelvo::platform::gtk {

// Calls on_drop (UI thread) with the local files of every drop onto the widget whose drag comes from
// another program, once the drop has happened and its file list has arrived. Drags of this program's
// own (a page's drag, whatever list it carries) are left out. The watch lives as long as the widget.
void watch_file_drops(GtkWidget* widget,
                      std::function<void(const std::vector<std::filesystem::path>&)> on_drop);

}  // namespace kelvo::platform::gtk
