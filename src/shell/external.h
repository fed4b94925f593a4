// external.h: the one door through which addresses leave the shell.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>

#include "foundation/url.h"
#include "platform/host.h"
#include "platform/services.h"

namespace kelvo::external {

// The loggable text of a URL: without user name, password, query and fragment.
std::string redact_url(const Url& url);

// Web, mail and telephone links go to the system's default handler; every other scheme is refused.
// The outcome is only logged; the caller is never told.
void open_external_url(platform::Shell& shell, const Url& url);

// How many addresses pages may send out at once, and how soon one more may follow: every address starts
// a program of the desktop, so a page that sends them in a loop would otherwise start one per address.
inline constexpr std::size_t kExternalOpenBurst = 10;
inline constexpr std::chrono::milliseconds kExternalOpenInterval{1000};

// What the tabs and their pages use: open_external_url within that budget. An address beyond it is not
// opened; one warning is logged per run of refused addresses.
void open_external_url(platform::Host& host, const Url& url);

}  // namespace kelvo::external
