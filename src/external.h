// external.h: the one door through which addresses leave the shell.
#pragma once
#include <string>

#include "platform/services.h"
#include "url.h"

namespace kelvo::external {

// The loggable text of a URL: without user name, password, query and fragment.
std::string redact_url(const Url& url);

// Web, mail and telephone links go to the system's default handler; every other scheme is refused.
// The outcome is only logged; the caller is never told.
void open_external_url(platform::Shell& shell, const Url& url);

}  // namespace kelvo::external
