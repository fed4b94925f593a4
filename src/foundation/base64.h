// base64.h: the standard Base64 text of bytes.
#pragma once
#include <string>
#include <string_view>

namespace kelvo {
// Standard Base64 (with "+", "/" and "=" padding); "" for no bytes.
std::string encode_base64(std::string_view bytes);
}  // namespace kelvo
