// gtk/file_drop.h: the files that another program drops onto a view, taken from the engine.
#pragma once
#include <gtk/gtk.h>

#include <functional>

#include "platform/webview.h"

namespace kelvo::platform::gtk {

// Calls on_drop (UI thread) with the local files of every drop onto the widget whose drag comes from
// another program, once the drop has happened and its file list has arrived, with the point the pointer
// let go at. Such a drop is finished here and never reaches the engine; a drag whose list holds no local
// file, and drags of this program's own (a page's drag, whatever list it carries), are left to the engine.
// The watch lives as long as the widget.
void watch_file_drops(GtkWidget* widget, std::function<void(const FileDrop&)> on_drop);

}  // namespace kelvo::platform::gtk
