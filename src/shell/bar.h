// bar.h: the one routine by which the shell sends data into the bar page.
#pragma once
#include <string_view>

#include "foundation/json.h"
#include "platform/host.h"

namespace kelvo::bar {

// Evaluates window.__kelvoApply(kind, payload) in the bar webview. Failures are logged, never returned;
// without a bar webview nothing happens.
void push_to_bar(platform::Host& host, std::string_view kind, const Json& payload);

// The script text of one push.
std::string bar_push_script(std::string_view kind, std::string_view payload_json);

}  // namespace kelvo::bar
