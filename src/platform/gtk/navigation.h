// gtk/navigation.h: where a view's pages may go: the navigation guard on main-frame addresses, the page
// a view keeps, the engine's menu, and the program's card in place of the engine's error page or of a page
// whose process ended.
#pragma once
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "platform/host.h"
#include "platform/webview.h"

namespace kelvo::platform::gtk {

// Asks the view's navigation guard about a main-frame address; true when it refuses.
bool guard_refuses(const WebviewSpec& spec, const char* uri);

// The "decide-policy" answer: true when the navigation or response is refused here; false leaves it to
// the engine (new windows go through "create").
bool refuse_by_policy(const WebviewSpec& spec, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

// What the engine's certificate flags say is wrong with a server's certificate.
CertificateProblems certificate_problems(GTlsCertificateFlags flags);

// The "load-failed" answer for the main frame's address `uri`: true when answered here, by the guard's
// refusal (the page that was shown stays) or by the program's error page in place of the engine's (the
// certificate's when `certificate` says it was refused); false for a load that only stopped, which needs
// no page. Each failure is reported to the view's on_load_failure.
bool answer_load_failure(WebKitWebView* view, Webview& webview, const WebviewSpec& spec,
                         const LocalFileServer& local_files, const char* uri, GError* error,
                         const std::optional<CertificateProblems>& certificate);

// The page's process ended: reported to the view's on_page_end with the address it showed and why, and,
// with `show_notice`, the notice that says so shown in its place at that address.
void answer_page_end(WebKitWebView* view, Webview& webview, const WebviewSpec& spec,
                     const LocalFileServer& local_files, const std::string& address,
                     WebKitWebProcessTerminationReason reason, bool show_notice);

// Whether the engine's menu (back, forward, reload) is kept from the view: the program's own pages (the
// bar, the offline page) have none.
bool hides_engine_menu(const WebviewSpec& spec, const std::string& committed_url);

}  // namespace kelvo::platform::gtk
