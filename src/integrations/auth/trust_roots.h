// trust_roots.h: the root certificates (PEM) compiled into the program for its own HTTPS requests.
#pragma once
#include <string_view>

namespace kelvo::trust {

// The roots of the certificate bundle the program was built with; the system's store is not consulted.
std::string_view compiled_in_roots();

// The same list with the test build's own root added; defined only in the test programs of a build that
// makes one.
std::string_view test_build_roots();

}  // namespace kelvo::trust
