// updater.h: the update component: the request for the release description, the check, and the
// package's download, signature check and hand-off to the installer.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appconfig/appconfig.h"
#include "integrations/update/release.h"
#include "platform/result.h"
#include "platform/services.h"

namespace kelvo::updater {

inline constexpr const char* kNoEndpointsText = "Updater does not have any endpoints set.";
inline constexpr const char* kInsecureEndpointText =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr const char* kNoValidReleaseText = "Could not fetch a valid release JSON from the remote";
// The user agent of every update request.
inline constexpr const char* kUserAgent = "kelvo-updater/1.0";

// Answers whether the release is offered, given the running version's text and the description.
using VersionComparator =
    std::function<bool(const std::string& running, const release::ReleaseDescription& description)>;

// What the shell adds to the compiled-in settings.
struct UpdaterOptions {
  std::string running_version;
  std::vector<std::string> args;  // the program's command line, its path first
  std::chrono::milliseconds description_timeout{0};
  VersionComparator comparator;
  std::function<void()> pre_exit;              // runs just before the installer starts
  std::string package_name = "kelvo-desktop";  // names a release's Debian package file
  // Asked while the desktop's package installer works: true gives up waiting for it (the program ends).
  std::function<bool()> stop;
  // Runs with the release's version as its verified Debian package is handed to the package installer.
  std::function<void(const std::string& version)> on_installing;
};

// The platform services and the limits the component works with.
struct UpdaterServices {
  platform::Http* http = nullptr;
  platform::Files* files = nullptr;
  platform::Process* process = nullptr;
  platform::PackageInstaller* package_installer = nullptr;  // takes a Debian package
  std::filesystem::path temp_root;                          // the user's temporary folder
  std::optional<std::string> system_root;                   // SYSTEMROOT, for the installer service
  std::string installer_kind = "unknown";                   // "nsis", "msi" or "unknown"
  platform::HttpTrust trust;                                // empty: the system's certificate store
  std::size_t max_description = std::size_t(4) << 20;
  std::size_t max_package = std::size_t(512) << 20;
  // The download gives up when no byte arrives for this long.
  std::chrono::milliseconds download_stall{60000};
  // Redirects followed by each request (a release server behind a content network answers 302), to
  // https addresses only.
  int max_redirects = 5;
  // Asked while a request runs: true ends it (the program is ending). Empty: never.
  std::function<bool()> cancelled;
};

struct Updater {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode;
  UpdaterOptions options;
  UpdaterServices services;
};

// An updater, or kNoEndpointsText / kInsecureEndpointText.
platform::Result<Updater> configure(const appconfig::UpdaterConfig& config, UpdaterOptions options,
                                    UpdaterServices services);

struct FoundUpdate {
  std::string version;  // the release's version in its standard form
  std::optional<std::string> notes;
  std::string current_version;
  release::PackageEntry package;
  Updater updater;
};

// The request URL of an endpoint: its placeholders replaced (percent-encoded forms first), or the URL
// parser's error.
platform::Result<std::string> request_url(std::string_view endpoint, std::string_view running_version,
                                          std::string_view installer_kind);

// One check: a found update, nothing (no update), or the failure's text.
platform::Result<std::optional<FoundUpdate>> check(const Updater& updater);

// Why a release's package was not installed.
enum class InstallFailure {
  None,
  Unverified,     // its signature did not verify: nothing was handed on or kept
  NoInstaller,    // no package installer answered
  NotAuthorized,  // the system refused the authorization
  Dependencies,   // the package's dependencies cannot be met
  Other,          // the package installer failed otherwise
};

// A Debian package the desktop's package installer did not install, kept for the person; or, with
// failure Unverified alone, a package that was not verified.
struct KeptPackage {
  bool not_installed = false;  // a Debian package went to the package installer and was not installed
  std::filesystem::path path;  // empty when it could not be kept
  bool no_installer = false;   // no package installer answered (else it refused or failed)
  std::string detail;          // the installer's own text
  InstallFailure failure = InstallFailure::None;
};

// The Turkish texts of a Debian package that was not installed, followed by where it is kept.
inline constexpr const char* kNoPackageInstallerText =
    "Paket yükleyici bulunamadı; güncelleme paketi şurada: ";
inline constexpr const char* kPackageNotAuthorizedText =
    "Güncellemenin kurulmasına izin verilmedi; paket şurada: ";
inline constexpr const char* kPackageDependenciesText =
    "Güncelleme paketinin bağımlılıkları karşılanamadı; paket şurada: ";
inline constexpr const char* kPackageNotInstalledText = "Güncelleme paketi kurulamadı; paket şurada: ";
// The Turkish text of a package whose signature did not verify.
inline constexpr const char* kPackageNotVerifiedText =
    "Güncelleme paketi doğrulanamadı: imzası tutmuyor, paket kurulmadı";

// Downloads the package, calls on_downloaded once the whole body is read, verifies it and hands it to
// the installer: a Debian package to the desktop's package installer, waiting for its outcome, the
// others to the platform's installer hand-off. Returns an error, or success when the package was
// installed (or the platform's hand-off came back without ending the process). The folder the package
// was written to is removed once the installer is done with it or was never started.
//
// A Debian package that is not installed is kept in the package installer's keep folder under its
// release's file name (reported in kept, and named in the error text); a later install of the same
// release takes it from there when it still verifies, instead of downloading it again.
platform::Status download_and_install(const FoundUpdate& update, const std::function<void()>& on_downloaded,
                                      KeptPackage* kept = nullptr);

// "404 Not Found": the code and its standard reason phrase (the code alone when it has none).
std::string status_text(long code);

}  // namespace kelvo::updater
