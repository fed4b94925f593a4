// Fuzz target: any bytes as a release description; a description that reads has a standard version,
// valid dates and absolute package addresses, and picking a package never fails for a flat one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/url.h"
#include "integrations/update/release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo::release;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = parse_release_description(text);
  if (!read) return 0;
  if (!kelvo::parse_version(read->version.to_string())) __builtin_trap();
  if (read->pub_date && !check_rfc3339(*read->pub_date).ok()) __builtin_trap();
  if (read->platforms.has_value() == read->flat.has_value()) __builtin_trap();
  if (read->flat && !pick_package(*read, platform_keys("unknown"))) __builtin_trap();
  if (read->platforms)
    for (const auto& [key, entry] : *read->platforms)
      if (!kelvo::parse_url(entry.url).url) __builtin_trap();
  return 0;
}
