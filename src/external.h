// external.h: the one door through which addresses leave the shell.
#pragma once
#include <string>

#include "url.h"

namespace kelvo::external {

// The loggable text of a URL: without user name, password, query and fragment.
std::string redact_url(const Url& url);

}  // namespace kelvo::external
