// config.h: start-up settings from the command line and the environment: the CRM address, test mode
// and the start-in-tray flag.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "foundation/env.h"
#include "foundation/url.h"

namespace kelvo::config {

// Each argument is raw bytes; the first is the program's path. An argument that is not valid
// UTF-8 never matches an option.

// True when any argument, the first included, is exactly "--test".
bool is_test_mode(const std::vector<std::string>& args);
// True when any argument, the first included, is exactly "--tepside-basla".
bool is_start_in_tray(const std::vector<std::string>& args);

// The address given on the command line: the argument after the first "--url", or the rest of the
// first argument that begins with "--url="; only the first such option counts. Nothing when there
// is none or "--url" is the last argument.
std::optional<std::string> url_from_arguments(const std::vector<std::string>& args);

// The built-in public CRM address, parsed. Stops the program when it does not parse.
const Url& public_crm_url();

// The CRM address: the command line, else KELVO_URL (when it is valid text), else the built-in
// address (the test one in test mode). A value that does not parse is logged at error level and
// replaced by the public address, in test mode too.
Url settle_crm_url(const std::vector<std::string>& args, const EnvLookup& env, bool test);

// The start line "Kelvo Desktop başlıyor" with the redacted address and the test flag.
void log_start_line(const Url& crm_url, bool test);

}  // namespace kelvo::config
