// activation.cpp: the check every activation token passes before it is used.
#include "platform/activation.h"

namespace kelvo::platform {

bool is_activation_token(std::string_view text) {
  if (text.empty() || text.size() > kMaxActivationTokenBytes) return false;
  for (char c : text) {
    if (c <= ' ' || c > '~' || c == '|') return false;
  }
  return true;
}

}  // namespace kelvo::platform
