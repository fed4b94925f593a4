// load_error_page.h: what a view shows in place of a page it cannot show: the offline page's card and
// texts, naming the host, with a link that loads the address again. Three causes: the address could not
// be reached, the server's certificate was refused, the page's process ended.
#pragma once
#include <string>
#include <string_view>

#include "platform/webview.h"

namespace kelvo::platform {

// The page's HTML: `css` (the offline page's style sheet) inline, the host (or "CRM" when it is empty)
// and a retry link to `retry_address` (no link when it is empty). Every value is escaped; the page runs
// no script and loads nothing.
std::string load_error_page(std::string_view host, std::string_view retry_address, std::string_view css);

// The same card for a server whose certificate was refused: what is wrong with it, and a retry that loads
// the address again through the same check (there is no way past it).
std::string certificate_error_page(std::string_view host, const CertificateProblems& problems,
                                   std::string_view retry_address, std::string_view css);

// The same card for a page whose process ended: why, and a link that loads the address the view showed
// (none when it is empty).
std::string page_ended_page(PageEndReason reason, std::string_view address, std::string_view css);

}  // namespace kelvo::platform
