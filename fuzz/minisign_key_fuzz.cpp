// Fuzz target: any bytes as a minisign public-key file, and as the base64 of one with a fixed signature.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "integrations/update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo::minisign;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_public_key(text);
  // A well-formed but unrelated signature: the check must fail, never pass.
  if (verify_package(text, "dW50cnVzdGVkIGNvbW1lbnQ6IHgK", "data").ok()) __builtin_trap();
  return 0;
}
