// load_error_page.h: what a view shows in place of a page that could not be loaded: the offline page's
// card and texts, naming the host, with a retry that loads the address again.
#pragma once
#include <string>
#include <string_view>

namespace kelvo::platform {

// The page's HTML: `css` (the offline page's style sheet) inline, the host (or "CRM" when it is empty)
// and a retry link to `retry_address` (no link when it is empty). Every value is escaped; the page runs
// no script and loads nothing.
std::string load_error_page(std::string_view host, std::string_view retry_address, std::string_view css);

}  // namespace kelvo::platform
