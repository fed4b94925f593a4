// semver.h: semantic versions: parse and compare.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build-metadata identifiers
  std::string to_string() const;
};
// Semantic version 2.0.0 text, exactly (no "v" prefix, no white space); nothing when it is not one.
std::optional<Version> parse_version(std::string_view text);
// Negative, zero or positive: major, minor, patch, then pre-release (none ranks highest), then build
// metadata (none ranks lowest; identifiers compare as pre-release ones do). Zero only for equal texts.
int compare_versions(const Version& a, const Version& b);
}  // namespace kelvo
