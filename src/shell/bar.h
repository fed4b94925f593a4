// bar.h: the one routine by which the shell sends data into the bar page, and the bar's web process ending.
#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <string_view>

#include "foundation/json.h"
#include "platform/host.h"

namespace kelvo::bar {

// Evaluates window.__kelvoApply(kind, payload) in the bar webview. Failures are logged, never returned;
// without a bar webview nothing happens.
void push_to_bar(platform::Host& host, std::string_view kind, const Json& payload);

// The script text of one push.
std::string bar_push_script(std::string_view kind, std::string_view payload_json);

// A bar whose web process ends this often within the span is given up: loaded again each time, a page
// that kills its process at once would keep the engine starting processes for ever.
inline constexpr std::size_t kBarEndingsAllowed = 3;
inline constexpr std::chrono::seconds kBarEndingSpan{60};

// The bar's recent endings (UI thread).
struct BarEndings {
  std::deque<platform::Clock::TimePoint> recent;
};
// Notes an ending at `now`; true when it is the third within the span before it, and the bar is to be
// given up.
bool bar_keeps_ending(BarEndings& endings, platform::Clock::TimePoint now);

// The reason an ending is logged with.
std::string_view page_end_text(platform::PageEndReason reason);

// The bar webview's handler of its web process ending: the bar page is loaded again (it asks for the
// state it shows, as at start); a bar that keeps ending is closed and the window shows the toolkit's own
// window buttons in its place.
platform::PageEndHandler on_bar_process_end(platform::Host& host);

}  // namespace kelvo::bar
