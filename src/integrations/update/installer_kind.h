// installer_kind.h: the kind of installer this program file was packaged for, read from a marker that
// the packaging step overwrites in the program file (tools/installer_kind).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::installer {

// The marker as it sits in the program file: this prefix, then a field of kMarkerFieldSize bytes holding
// the kind word padded with NUL bytes.
inline constexpr std::string_view kMarkerPrefix = "KELVO-INSTALLER-KIND:";
inline constexpr std::size_t kMarkerFieldSize = 16;

// "nsis", "msi", "deb" (the Debian package), or "unknown" (also for a field that holds anything else).
std::string installer_kind();

}  // namespace kelvo::installer
