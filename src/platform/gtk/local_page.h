// gtk/local_page.h: the addresses of the program's local pages: their scheme, its host and a page's URL.
#pragma once
#include <string>
#include <string_view>

#include "platform/webview.h"

namespace kelvo::platform::gtk {

// The scheme and host under which the local pages are served ("kelvo://localhost/bar.html").
inline constexpr const char* kLocalScheme = "kelvo";
inline constexpr const char* kLocalHost = "localhost";

// The local page's address for a path without a leading "/" ("bar.html").
std::string local_page_url(std::string_view path);
// The address a view loads for a URL: a local page's under the scheme, a web address as given.
std::string view_address(const WebviewUrl& url);
// Whether an address is one of the local scheme's.
bool is_local_address(std::string_view uri);

}  // namespace kelvo::platform::gtk
