// gtk/autostart.h: start at login as an XDG autostart entry, "<config
// folder>/autostart/<identifier>.desktop".
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "platform/host.h"

namespace kelvo::platform::gtk {

// The switch over the entry in the autostart folder, starting the executable with the settings' arguments.
// Enabled: the entry exists, its Exec names the executable, and the user has not switched it off
// (Hidden=true or X-GNOME-Autostart-enabled=false); enabling writes the entry whole and switches it on.
std::unique_ptr<AutostartSwitch> make_xdg_autostart(Files& files, std::filesystem::path autostart_dir,
                                                    std::string executable, AutostartSettings settings);

// The running executable's path as text (bytes that are not UTF-8 replaced), or nothing.
std::optional<std::string> running_executable();

}  // namespace kelvo::platform::gtk
