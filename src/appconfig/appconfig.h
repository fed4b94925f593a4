// appconfig.h: the compiled-in configuration: identity, local files and their policy, update settings,
// default icon, permission manifests and access table. Built once at start-up, read-only afterwards.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "appconfig/access.h"
#include "foundation/json.h"

namespace kelvo::appconfig {

// The host's protocol for local pages: pages are served as kLocalPageOrigin + path
// ("kelvo://localhost/bar.html"). kBridgeScheme is the command bridge's own protocol.
inline constexpr std::string_view kLocalPageScheme = "kelvo";
inline constexpr std::string_view kLocalPageHost = "localhost";
inline constexpr std::string_view kLocalPageOrigin = "kelvo://localhost";
inline constexpr std::string_view kLocalPageBaseUrl = "kelvo://localhost/";
inline constexpr std::string_view kBridgeScheme = "kelvo-ipc";

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string publisher;
  std::string description;
  std::string package_name;
};

// Directive name to its sources (one text, sources separated by single spaces). Order carries no meaning.
using ContentSecurityPolicy = std::map<std::string, std::string>;

// One local file as the build stored it: one Brotli stream of the whole file.
struct StoredAsset {
  std::string_view path;    // "/bar.html"
  std::string_view stored;  // the Brotli bytes
  std::size_t plain_size = 0;
};

// The constant data the asset packer emits.
struct PackedPage {
  std::string_view path;
  std::span<const std::string_view> script_hashes;
  std::span<const std::string_view> style_hashes;
};
struct PackedAssets {
  std::span<const StoredAsset> assets;  // in table order
  std::span<const std::string_view> global_script_hashes;
  std::span<const std::string_view> global_style_hashes;
  std::span<const PackedPage> pages;
};

// The local files, looked up by exact path, and the hash lists that complete the policy.
class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(const PackedAssets& packed);

  const std::vector<StoredAsset>& assets() const { return assets_; }
  // The stored bytes of a path, or nothing.
  const StoredAsset* get(std::string_view path) const;
  // The global script hashes followed by the page's own list.
  std::vector<std::string> script_hashes_for(std::string_view path) const;
  std::vector<std::string> style_hashes_for(std::string_view path) const;
  const std::vector<std::string>& global_script_hashes() const { return global_script_hashes_; }
  const std::vector<std::string>& global_style_hashes() const { return global_style_hashes_; }

 private:
  std::vector<StoredAsset> assets_;
  std::unordered_map<std::string_view, std::size_t> by_path_;
  std::vector<std::string> global_script_hashes_;
  std::vector<std::string> global_style_hashes_;
  std::unordered_map<std::string_view, std::pair<std::vector<std::string>, std::vector<std::string>>> pages_;
};

// The settings of the update component (JSON keys "endpoints", "pubkey", "windows").
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the whole minisign public-key file
  std::string install_mode = "passive";
  Json to_json() const;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
};
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};
struct PermissionManifest {
  std::string key;
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
};

inline constexpr std::size_t kDefaultIconSide = 16;
using DefaultIcon = std::array<uint8_t, kDefaultIconSide * kDefaultIconSide * 4>;  // RGBA rows, top first

struct AppContext {
  AppIdentity identity;
  ContentSecurityPolicy policy;
  AssetTable assets;
  std::string frontend_dist;                       // "../bar"
  std::vector<std::string> bundle_icons;           // inputs of the installer packaging
  std::map<std::string, Json> component_settings;  // "updater" -> UpdaterConfig::to_json()
  UpdaterConfig updater;
  DefaultIcon default_icon{};
  bool default_icon_generated = false;  // false only in a build made before the icon file existed
  std::map<std::string, PermissionManifest> manifests;
  AccessTable access;
  // The commands of the window-and-webview host that the table admits, by their full name
  // ("window.start_drag"), each with the manifest that holds it ("core:window").
  std::map<std::string, std::string> host_commands;
};

// The configuration as start-up registers it in the host's state, for the modules that read it later.
struct RegisteredContext {
  std::shared_ptr<const AppContext> context;
};

// The bundled local files of this build (the seven files of bar/); in the library kelvo_assets.
PackedAssets bundled_assets();

AppContext build_app_context(AssetTable assets);

// The minisign public-key file (comment line naming the key id, then the key line) for a base64 key
// line; UpdaterConfig::pubkey is this file in standard base64. A line that is not a 42-byte key gets
// the key id 0000000000000000 (no package will verify against it).
std::string minisign_public_key_file(std::string_view key_line);

// The body of the builder thread: builds the context into *out; a failure is stored in *error.
void run_build_app_context(AssetTable assets, std::unique_ptr<AppContext>* out, std::string* error);

inline constexpr std::size_t kBuilderStackBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kBuilderThreadErrorText = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kBuilderFailedText = "derlenmiş yapılandırma oluşturulurken başarısız oldu";

// The outcome of running the builder on its own thread.
struct BuilderOutcome {
  std::unique_ptr<AppContext> context;
  std::optional<std::string> thread_error;  // "unable to create thread with 8MiB stack: <system error>"
  std::optional<std::string> build_error;   // what the builder failed with
  std::size_t stack_bytes = 0;              // the stack size the builder thread ran with
};
using ContextBuilder = std::function<AppContext(AssetTable)>;
BuilderOutcome run_builder_thread(AssetTable assets, std::size_t stack_bytes = kBuilderStackBytes,
                                  ContextBuilder builder = build_app_context);

// Start-up's step: build the context on an 8 MiB thread and join it. A thread that cannot be created is
// a fatal stop (the text above on standard error, exit code 1); a builder failure writes one line
// to standard error and exits with code 101.
std::unique_ptr<AppContext> load_app_context(AssetTable assets, ContextBuilder builder = build_app_context);

// One answer of the local-page protocol.
struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // only on .html answers
  std::string body;
};

// Serves a request path of the local-page protocol ("/bar", "/bar.html/?x#y", "/favicon.ico").
AssetResponse serve_asset(const AppContext& context, std::string_view request_path);

// The "Content-Security-Policy" header of a page: the policy plus the page's hashes.
std::string page_policy_header(const AppContext& context, std::string_view page_path);

// The content type sent for a file name's extension.
std::string content_type_for(std::string_view path);

}  // namespace kelvo::appconfig
