// base64.cpp: Base64 encoding through libsodium.
#include "foundation/base64.h"

#include <sodium.h>

#include <cstring>

namespace kelvo {

std::string encode_base64(std::string_view bytes) {
  // libsodium's length macro counts the terminating NUL; the later resize drops it, so empty input
  // gives "".
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace kelvo
