// installer_kind.cpp: the installer-kind marker and its reader.
#include "integrations/update/installer_kind.h"

namespace kelvo::installer {

// Kept in the program file as one block (prefix and field) so the packaging tool finds it; read through
// volatile so the compiler never folds the default word into the reader.
extern "C" [[gnu::used]] const volatile char kelvo_installer_kind_marker[] =
    "KELVO-INSTALLER-KIND:unknown\0\0\0\0\0\0\0\0\0";
static_assert(sizeof(kelvo_installer_kind_marker) == kMarkerPrefix.size() + kMarkerFieldSize + 1);

std::string installer_kind() {
  std::string word;
  for (std::size_t i = 0; i < kMarkerFieldSize; ++i) {
    const char c = kelvo_installer_kind_marker[kMarkerPrefix.size() + i];
    if (c == '\0') break;
    word += c;
  }
  if (word == "nsis" || word == "msi" || word == "deb") return word;
  return "unknown";
}

}  // namespace kelvo::installer
