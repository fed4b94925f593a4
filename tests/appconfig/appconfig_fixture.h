// appconfig_fixture.h: helpers the configuration tests share: a file of the source tree, and the
// policy source that admits given bytes.
#pragma once
#include <sodium.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kelvo::testing {

// The bytes of a file under the source tree ("bar/bar.js").
inline std::string read_source_file(const std::string& relative_path) {
  std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/" + relative_path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// "'sha256-<base64 of the digest>'", as a policy lists an admitted inline script or style.
inline std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

}  // namespace kelvo::testing
