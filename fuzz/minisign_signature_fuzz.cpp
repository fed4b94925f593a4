// Fuzz target: any bytes as a minisign signature file; one that reads is checked against a fixed key
// and data without crashing, and its trusted comment holds no line end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "integrations/update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo::minisign;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto signature = parse_signature(text);
  if (!signature) return 0;
  if (signature->trusted_comment.find('\n') != std::string::npos) __builtin_trap();
  PublicKey key;
  key.key_id = signature->key_id;
  (void)verify(key, *signature, text);
  return 0;
}
