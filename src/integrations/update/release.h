// release.h: the release description a release server answers: reading it and picking the package entry.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/semver.h"
#include "platform/result.h"

namespace kelvo::release {

// The longest version text a description may give (after its leading "v" characters).
inline constexpr std::size_t kMaxVersionBytes = 256;

// Where a package is and the signature it must carry (base64 of a minisign signature file).
struct PackageEntry {
  std::string url;  // an absolute URL, serialized
  std::string signature;
  bool operator==(const PackageEntry&) const = default;
};

struct ReleaseDescription {
  Version version;  // leading "v" characters removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // an RFC 3339 date-time as the server wrote it
  // The "platforms" object's entries in document order; absent when the document has none.
  std::optional<std::vector<std::pair<std::string, PackageEntry>>> platforms;
  // The top-level "url" and "signature", used only without "platforms".
  std::optional<PackageEntry> flat;
};

// Reads a description from a response body; the error is the reader's text.
platform::Result<ReleaseDescription> parse_release_description(std::string_view body);

// Checks an RFC 3339 date-time ("2026-03-01T12:00:00Z", "2026-03-01T12:00:00.5+03:00"); the error says what
// is wrong.
platform::Status check_rfc3339(std::string_view text);

// The system and processor this build runs on, as update requests and release descriptions name them:
// one update server serves the builds of every platform.
#if defined(_WIN32)
inline constexpr std::string_view kTarget = "windows";
#else
inline constexpr std::string_view kTarget = "linux";
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArch = "aarch64";
#else
inline constexpr std::string_view kArch = "x86_64";
#endif

// The platform keys tried in "platforms", in order, for an installer kind word: "<target>-<arch>-<kind>"
// for a known kind ("nsis", "msi", "deb"), then "<target>-<arch>" ("linux-x86_64" here).
std::vector<std::string> platform_keys(std::string_view installer_kind);

// The package entry: the flat one, or the first of the keys that "platforms" holds; otherwise the
// fallback-platforms error naming the keys tried.
platform::Result<PackageEntry> pick_package(const ReleaseDescription& description,
                                            const std::vector<std::string>& keys);

}  // namespace kelvo::release
