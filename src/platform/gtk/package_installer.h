// gtk/package_installer.h: the desktop's package installer over the system bus (PackageKit, which the
// software centres use), and the download folder where a package it did not install is kept.
#pragma once
#include <memory>

#include "platform/services.h"

namespace kelvo::platform::gtk {

// What "no installer answers" and the waits of the hand-off are. The install itself waits as long as
// the installer works (it may wait for the person's authorization); only the calls are bounded.
inline constexpr int kPackageKitCallTimeoutMs = 30000;

std::unique_ptr<PackageInstaller> make_package_installer();

}  // namespace kelvo::platform::gtk
