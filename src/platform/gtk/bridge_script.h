// gtk/bridge_script.h: the scripts of the bridge's end in a page: the invoke function carrying the run's
// key, the window's drag area, and the relay of the program's own pages in the shell's world.
#pragma once
#include <string>
#include <string_view>

namespace kelvo::platform::gtk {

// The name of the script message handler the bridge script posts to.
inline constexpr const char* kBridgeHandlerName = "kelvoBridge";
// The script world of the shell's own scripts in a view made with WebviewSpec::shell_world.
inline constexpr const char* kShellWorldName = "kelvo-shell";

// The document-start script of every page: the invoke function (carrying the run's key) and the drag area;
// in a view of the shell's world it runs there.
std::string bridge_script(std::string_view invoke_key);
// In a view of the shell's world, the script there that carries the calls of the program's own pages
// (posted as "kelvo-desktop:call" events on the window) to the bridge and answers them by events.
std::string local_page_relay_script();

}  // namespace kelvo::platform::gtk
