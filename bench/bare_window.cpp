// bare_window.cpp: the floor for this engine in the start-up benchmark: one GTK window holding one
// WebKitGTK view of the address it is given, and nothing else.
//
//     bare_window [--program-settings] [--message-floor] <address>
//
// Without the flags the view keeps the engine's defaults. With --program-settings the view gets the engine
// settings the program gives a CRM tab (no GPU compositing without a render node, no developer extras, the
// page may reach the clipboard), so the shell is judged against a window the engine draws the same way.
// --message-floor adds a script message handler "floor" that answers every message as the program's bridge
// answers a call ({"ok":true,"value":null}), so a page posting to it costs what the engine's messaging
// costs and nothing of the shell's.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "platform/posix/gpu.h"

namespace {

gboolean answer_floor(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer) {
  g_free(jsc_value_to_string(message));  // read as the bridge reads a call
  JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(message), R"({"ok":true,"value":null})");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  bool program_settings = false, message_floor = false;
  int at = 1;  // the flags, then the address
  for (; at + 1 < argc; ++at) {
    if (std::strcmp(argv[at], "--program-settings") == 0)
      program_settings = true;
    else if (std::strcmp(argv[at], "--message-floor") == 0)
      message_floor = true;
    else
      break;
  }
  if (argc < 2 || at != argc - 1) {
    std::fprintf(stderr, "usage: bare_window [--program-settings] [--message-floor] <address>\n");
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
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (message_floor) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(answer_floor), nullptr);
  }
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
