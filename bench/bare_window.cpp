// bare_window.cpp: the floor for this engine in the start-up benchmark: one GTK window holding one
// WebKitGTK view of the address it is given, and nothing else.
//
//     bare_window [--program-settings] <address>
//
// Without the flag the view keeps the engine's defaults. With it the view gets the engine settings the
// program gives a CRM tab (no GPU compositing without a render node, no developer extras, the page may
// reach the clipboard), so the shell is judged against a window the engine draws the same way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "platform/posix/gpu.h"

int main(int argc, char** argv) {
  bool program_settings = argc == 3 && std::strcmp(argv[1], "--program-settings") == 0;
  if (argc != 2 && !program_settings) {
    std::fprintf(stderr, "usage: bare_window [--program-settings] <address>\n");
    return 2;
  }
  const char* address = argv[argc - 1];
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitSettings* settings = webkit_settings_new();
  if (program_settings) {
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (!kelvo::platform::posix::has_render_node())
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
