// Prints the installer kind its own program file carries (the marker test sets it with the tool).
#include <cstdio>

#include "integrations/update/installer_kind.h"

int main() {
  std::printf("%s\n", kelvo::installer::installer_kind().c_str());
  return 0;
}
