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

#include "appconfig.h"
#include "platform/result.h"
#include "platform/services.h"
#include "release.h"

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
  std::function<void()> pre_exit;  // runs just before the installer starts
};

// The platform services and the limits the component works with.
struct UpdaterServices {
  platform::Http* http = nullptr;
  platform::Files* files = nullptr;
  platform::Process* process = nullptr;
  std::filesystem::path temp_root;         // the user's temporary folder
  std::optional<std::string> system_root;  // SYSTEMROOT, for the installer service
  std::string installer_kind = "unknown";  // "nsis", "msi" or "unknown"
  platform::HttpTrust trust;               // empty: the system's certificate store
  std::size_t max_description = std::size_t(4) << 20;
  std::size_t max_package = std::size_t(512) << 20;
  // The download gives up when no byte arrives for this long (the UI thread waits for it).
  std::chrono::milliseconds download_stall{60000};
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

// Downloads the package, calls on_downloaded once the whole body is read, verifies it and hands it to
// the installer. Returns an error, or success when the platform's hand-off came back without ending
// the process.
platform::Status download_and_install(const FoundUpdate& update, const std::function<void()>& on_downloaded);

// "404 Not Found": the code and its standard reason phrase (the code alone when it has none).
std::string status_text(long code);

}  // namespace kelvo::updater
