// installer.h: handing a verified update package to its installer: its kind, the folder it is written
// to, the Windows installer's command line, the Debian package's file name.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/services.h"

namespace kelvo::installer {

enum class PackageKind { Zip, Program, Msi, Deb };

// The kind from the package's first bytes (a Debian package is an ar archive whose first member is
// "debian-binary"); "invalid updater binary format" otherwise.
platform::Result<PackageKind> package_kind(std::string_view bytes);

// The limits of unpacking a zip package.
struct UnpackLimits {
  std::size_t max_total = std::size_t(1) << 30;  // bytes once unpacked
  std::size_t max_entries = 10000;
};

// The installer file written for the package, and the folder made for it.
struct InstallerFile {
  std::filesystem::path path;
  bool msi = false;
  std::filesystem::path folder;
};

// Writes the package under a new folder of temp_root (readable by this user only): a program or MSI
// package as one file, a zip unpacked (refusing entries that leave the folder and archives over the
// limits). The installer is the package itself, or the first .exe or .msi entry of the archive. When
// writing fails, the folder is removed again.
// A Debian package is written as one file named deb_name.
platform::Result<InstallerFile> write_package(platform::Files& files, const std::filesystem::path& temp_root,
                                              std::string_view bytes, PackageKind kind,
                                              const UnpackLimits& limits = {},
                                              std::string_view deb_name = "package.deb");

// The Debian architecture of this build ("amd64", "arm64").
#if defined(__aarch64__)
inline constexpr std::string_view kDebArch = "arm64";
#else
inline constexpr std::string_view kDebArch = "amd64";
#endif
// The file name of a release's Debian package: "<package>_<version>_<architecture>.deb", the name the
// packaging step gives it. A version that could make the name a path (a "/" in it) is written with "_".
std::string deb_file_name(std::string_view package, std::string_view version);

// Removes a folder write_package made, with what it holds; an empty path does nothing.
void remove_folder(const std::filesystem::path& folder);

// One argument quoted by the Windows command-line rules.
std::string quote_windows_argument(std::string_view argument);

// The installer program's arguments: the install mode's, "/UPDATE", "/ARGS", then the program's
// arguments (after its path) quoted.
std::vector<std::string> program_arguments(std::string_view install_mode,
                                           const std::vector<std::string>& program_args);
// The MSI package's arguments for the installer service.
std::vector<std::string> msi_arguments(const std::filesystem::path& msi, std::string_view install_mode,
                                       const std::vector<std::string>& program_args);

// What is started for the installer file: the program itself, or the installer service for an MSI
// package (from SYSTEMROOT when it is set), with its arguments joined by single spaces.
platform::InstallerLaunch launch_for(const InstallerFile& file, std::string_view install_mode,
                                     const std::vector<std::string>& program_args,
                                     const std::optional<std::string>& system_root);

}  // namespace kelvo::installer
