// updater.cpp: the update component's check and its download, verification and hand-off.
#include "integrations/update/updater.h"

#include "foundation/url.h"
#include "integrations/update/installer.h"
#include "integrations/update/minisign.h"

namespace kelvo::updater {

using platform::Result;
using platform::Status;

namespace {

// Each match of from is replaced in place, and the search resumes after the inserted text, so a
// replacement that itself contains from is not scanned again. For example, "{{arch}}-{{arch}}"
// with from "{{arch}}" becomes two copies of the arch value in two passes.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Control characters, "+" and bytes outside ASCII as %XX.
std::string encode_version(std::string_view version) {
  // The sixteen hex digits, upper case, indexed by a nibble of the byte.
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    // Space (0x20) and every printable ASCII character except "+" pass unchanged, and DEL (0x7f)
    // is encoded. A "+" is encoded because a query string reads it as a space: "1.2.0+build"
    // becomes "1.2.0%2Bbuild", since '+' is 0x2B, giving high nibble 2 and low nibble B.
    if (byte < 0x20 || byte >= 0x7f || c == '+') {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Only the 2xx range counts as success; redirects are left to the HTTP client, which is given
// max_redirects.
bool is_success(long status) {
  return status >= 200 && status < 300;
}

}  // namespace

// An updater is built only when every endpoint parses as an https URL. A single endpoint with
// another scheme, or one that does not parse, fails the whole configuration, not just that
// endpoint.
Result<Updater> configure(const appconfig::UpdaterConfig& config, UpdaterOptions options,
                          UpdaterServices services) {
  if (config.endpoints.empty()) return Result<Updater>::failure(kNoEndpointsText);
  for (const std::string& endpoint : config.endpoints) {
    UrlParseResult parsed = parse_url(endpoint);
    if (!parsed.url || parsed.url->scheme() != "https")
      return Result<Updater>::failure(kInsecureEndpointText);
  }
  return Updater{config.endpoints, config.pubkey, config.install_mode, std::move(options),
                 std::move(services)};
}

// Fills the endpoint's template placeholders with the running version, target, arch and installer
// kind, then returns the URL's normalised href. Only the version is percent-encoded here; the
// target, arch and installer kind go in as given.
Result<std::string> request_url(std::string_view endpoint, std::string_view running_version,
                                std::string_view installer_kind) {
  const std::string version = encode_version(running_version);
  std::string text(endpoint);
  const std::pair<std::string_view, std::string_view> values[] = {{"current_version", version},
                                                                  {"target", release::kTarget},
                                                                  {"arch", release::kArch},
                                                                  {"bundle_type", installer_kind}};
  // Placeholders whose braces were already percent-encoded as %7B%7B…%7D%7D are replaced first,
  // then the literal {{…}} forms, so either spelling in a configured endpoint is filled.
  for (const auto& [name, value] : values)
    text = replace_all(std::move(text), "%7B%7B" + std::string(name) + "%7D%7D", value);
  for (const auto& [name, value] : values)
    text = replace_all(std::move(text), "{{" + std::string(name) + "}}", value);
  UrlParseResult parsed = parse_url(text);
  // A template that still fails to parse after substitution ends the check with the parser's
  // error.
  if (!parsed.url) return Result<std::string>::failure(parsed.error);
  return parsed.url->href();
}

// Tries the endpoints in order, but only a non-2xx status other than 204 moves on to the next one.
// A transport failure, a bad URL or an unparsable description ends the check at once with that
// error.
Result<std::optional<FoundUpdate>> check(const Updater& updater) {
  using R = Result<std::optional<FoundUpdate>>;
  const UpdaterServices& services = updater.services;
  if (!services.http) return R::failure("no HTTP client is configured for updates");
  std::optional<release::ReleaseDescription> description;
  for (const std::string& endpoint : updater.endpoints) {
    Result<std::string> url = request_url(endpoint, updater.options.running_version, services.installer_kind);
    if (!url) return R::failure(url.error());
    platform::HttpRequest request;
    request.url = *url;
    request.headers = {{"Accept", "application/json"}};
    request.user_agent = kUserAgent;
    request.total_timeout = updater.options.description_timeout;
    request.max_body = services.max_description;
    request.max_redirects = services.max_redirects;
    request.trust = services.trust;
    request.cancelled = services.cancelled;
    Result<platform::HttpResponse> response = services.http->send(request);
    if (!response) return R::failure(response.error());
    // A 204 from any endpoint is a definite "no update", with no later endpoint asked.
    if (response->status == 204) return std::optional<FoundUpdate>();
    if (!is_success(response->status)) continue;
    Result<release::ReleaseDescription> parsed = release::parse_release_description(response->body);
    if (!parsed) return R::failure(parsed.error());
    description = std::move(*parsed);
    break;
  }
  // Reached when every endpoint answered with a non-2xx status.
  if (!description) return R::failure(kNoValidReleaseText);

  // The comparator runs before the package is picked, so it sees every description that was
  // fetched, including one that later fails to offer a package. Without a comparator nothing is
  // ever offered.
  const bool offered = updater.options.comparator
                           ? updater.options.comparator(updater.options.running_version, *description)
                           : false;
  // A description with no package for this installer kind is an error even when its version would
  // not be offered.
  Result<release::PackageEntry> package =
      release::pick_package(*description, release::platform_keys(services.installer_kind));
  if (!package) return R::failure(package.error());
  if (!offered) return std::optional<FoundUpdate>();
  return std::optional<FoundUpdate>(FoundUpdate{description->version.to_string(), description->notes,
                                                updater.options.running_version, std::move(*package),
                                                updater});
}

namespace {

// The verified package handed to the desktop's package installer; kept for the person when it is not
// installed.
Status install_deb(const FoundUpdate& update, const std::string& bytes, const std::filesystem::path& keep,
                   bool from_keep, KeptPackage* kept) {
  // With no package installer, outcome stays NoInstaller and the bytes are only kept, never
  // written to the temporary folder.
  const Updater& updater = update.updater;
  const UpdaterServices& services = updater.services;
  platform::PackageInstall outcome{platform::PackageInstall::Outcome::NoInstaller, "no package installer"};
  if (services.package_installer) {
    Result<installer::InstallerFile> file =
        installer::write_package(*services.files, services.temp_root, bytes, installer::PackageKind::Deb, {},
                                 keep.filename().string());
    if (!file) return file.status();
    // The status callback fires after the temporary file exists and just before the installer,
    // which may wait for authorization, is called.
    if (updater.options.on_installing) updater.options.on_installing(update.version);
    // The stop predicate lets the installer's wait end early.
    outcome = services.package_installer->install(file->path, updater.options.stop);
    // The temporary folder is removed whatever the outcome; the kept copy is the one left for the
    // person.
    installer::remove_folder(file->folder);
  }
  if (outcome.outcome == platform::PackageInstall::Outcome::Installed) {
    // The copy kept after an earlier attempt is not needed any more.
    if (from_keep) (void)services.files->remove(keep);
    return Status::success();
  }
  using Outcome = platform::PackageInstall::Outcome;
  // Installer outcomes map onto InstallFailure; any outcome not listed, including one added later,
  // becomes Other.
  const InstallFailure failure = outcome.outcome == Outcome::NoInstaller     ? InstallFailure::NoInstaller
                                 : outcome.outcome == Outcome::NotAuthorized ? InstallFailure::NotAuthorized
                                 : outcome.outcome == Outcome::Unresolvable  ? InstallFailure::Dependencies
                                                                             : InstallFailure::Other;
  KeptPackage held{true, keep, failure == InstallFailure::NoInstaller, outcome.detail, failure};
  std::string where = keep.string();
  // A package that came from the keep folder is already there and is not rewritten. A freshly
  // downloaded one is written there, and if that fails the path is cleared and the message names
  // the write error instead.
  if (!from_keep) {
    Status made = keep.empty() ? Status::failure("no folder to keep it in")
                               : services.files->create_dirs(keep.parent_path());
    if (made) made = services.files->replace(keep, bytes);
    if (!made) {
      held.path.clear();
      where = "(saklanamadı: " + made.error() + ")";
    }
  }
  // The caller's KeptPackage is filled only on failure; on success it is left as it was.
  if (kept) *kept = held;
  const char* text = failure == InstallFailure::NoInstaller     ? kNoPackageInstallerText
                     : failure == InstallFailure::NotAuthorized ? kPackageNotAuthorizedText
                     : failure == InstallFailure::Dependencies  ? kPackageDependenciesText
                                                                : kPackageNotInstalledText;
  // The message is the failure's text with the kept path, or the reason it could not be kept,
  // appended.
  return Status::failure(text + where);
}

}  // namespace

// Prefers a signed copy of this release already in the package installer's keep folder; otherwise
// downloads, verifies and then either installs a Debian package or writes the installer and hands
// off to it. The on_downloaded callback marks the point where whole, not yet verified bytes are in
// hand.
Status download_and_install(const FoundUpdate& update, const std::function<void()>& on_downloaded,
                            KeptPackage* kept) {
  const Updater& updater = update.updater;
  const UpdaterServices& services = updater.services;
  // The HTTP client, files and process services are all required here, while the package installer
  // may be null.
  if (!services.http || !services.files || !services.process)
    return Status::failure("the update component is missing a platform service");
  // The description is not signed, so it may not send the download anywhere but to an https server.
  UrlParseResult url = parse_url(update.package.url);
  if (!url.url || url.url->scheme() != "https")
    return Status::failure("the package address must use https: " + update.package.url);

  // The release's package kept from an earlier attempt is taken when it still carries the signature.
  std::filesystem::path keep;
  // The keep path is derived from the package name and the release version, so a copy kept for
  // another version is never picked up.
  if (services.package_installer)
    keep = services.package_installer->keep_folder() /
           installer::deb_file_name(updater.options.package_name, update.version);
  if (!keep.empty()) {
    Result<std::string> held = services.files->read(keep, services.max_package);
    // The kept copy is used only if it can be read within max_package and still verifies against
    // the configured key. Otherwise the release is downloaded again.
    if (held && minisign::verify_package(updater.pubkey, update.package.signature, *held)) {
      if (on_downloaded) on_downloaded();
      // A kept copy that verifies but is not a Debian package is not installed from the keep
      // folder; control falls through to the download.
      if (Result<installer::PackageKind> kind = installer::package_kind(*held);
          kind && *kind == installer::PackageKind::Deb)
        return install_deb(update, *held, keep, true, kept);
    }
  }

  platform::HttpRequest request;
  request.url = url.url->href();
  request.headers = {{"Accept", "application/octet-stream"}};
  request.user_agent = kUserAgent;
  request.stall_timeout = services.download_stall;
  request.max_body = services.max_package;
  request.max_redirects = services.max_redirects;
  request.trust = services.trust;
  // The package is held in memory until it is whole, so a download cut short leaves no file behind.
  request.cancelled = services.cancelled;
  Result<platform::HttpResponse> response = services.http->send(request);
  if (!response) return response.status();
  // A non-2xx download is reported with its phrase from status_text, for example "404 Not Found".
  if (!is_success(response->status))
    return Status::failure("`Download request failed with status: " + status_text(response->status) + "`");
  if (on_downloaded) on_downloaded();

  const std::string& bytes = response->body;
  // Nothing is written to disk before the signature over the whole body verifies.
  if (Status verified = minisign::verify_package(updater.pubkey, update.package.signature, bytes);
      !verified) {
    // Only the failure kind is recorded for an unverified package; no path is kept, since nothing
    // was written.
    if (kept) kept->failure = InstallFailure::Unverified;
    return verified;
  }
  Result<installer::PackageKind> kind = installer::package_kind(bytes);
  if (!kind) return kind.status();
  if (*kind == installer::PackageKind::Deb) return install_deb(update, bytes, keep, false, kept);
  // Non-Debian packages go through a temporary installer file and a hand-off; the pre_exit hook is
  // passed along to the hand-off.
  Result<installer::InstallerFile> file =
      installer::write_package(*services.files, services.temp_root, bytes, *kind);
  if (!file) return file.status();
  platform::InstallerLaunch launch =
      installer::launch_for(*file, updater.install_mode, updater.options.args, services.system_root);
  Status handed = services.process->hand_off_to_installer(launch, updater.options.pre_exit);
  // An installer that was never started leaves nothing of the package behind.
  if (!handed) installer::remove_folder(file->folder);
  return handed;
}

// Maps an HTTP status to "code phrase" by a linear search of a fixed table, falling back to the
// bare number. For example, 404 gives "404 Not Found" and 599 gives "599".
std::string status_text(long code) {
  static const std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [known, phrase] : kPhrases)
    if (known == code) return std::to_string(code) + " " + phrase;
  return std::to_string(code);
}

}  // namespace kelvo::updater
