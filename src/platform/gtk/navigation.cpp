// gtk/navigation.cpp: the navigation guard, the kept page, the engine's menu and the load error page of a
// view.
#include "platform/gtk/navigation.h"

#include <string_view>
#include <utility>

#include "platform/gtk/local_page.h"
#include "platform/load_error_page.h"

namespace kelvo::platform::gtk {

namespace {

// Whether an address is the view's own page (a fragment of it included).
bool is_own_page(const WebviewSpec& spec, const char* uri) {
  if (!uri) return false;
  std::string own = view_address(spec.url);
  std::string_view target(uri);
  target = target.substr(0, target.find('#'));
  return target == own;
}

}  // namespace

bool guard_refuses(const WebviewSpec& spec, const char* uri) {
  if (!uri || !spec.on_navigation) return false;
  return !spec.on_navigation(NavigationRequest{uri, true});
}

bool refuse_by_policy(const WebviewSpec& spec, WebKitPolicyDecision* decision,
                      WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // The engine does not say here which frame navigates: only a view that keeps its page decides now
    // (for every frame); the guard of the main frame decides once the load starts (below).
    if (!spec.keep_page) return false;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (is_own_page(spec, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))))
      return false;
    webkit_policy_decision_ignore(decision);
    return true;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;  // new windows go through "create"
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
  if (!guard_refuses(spec, webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response))))
    return false;  // the engine's own handling
  webkit_policy_decision_ignore(decision);
  return true;
}

bool answer_load_failure(WebKitWebView* view, const WebviewSpec& spec, const LocalFileServer& local_files,
                         const char* uri, GError* error) {
  // Not an unreachable address: a load stopped here or by the engine, or an answer that became a
  // download ("Frame load interrupted") or was refused at its response.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
    return false;
  // The main frame failed to reach an address (a host that does not answer, a scheme the engine cannot
  // show): a refused one goes where the guard sends it and the page that was shown stays, without the
  // engine's error page.
  if (guard_refuses(spec, uri)) return true;
  // In place of the engine's own error page (its English message on the view's background): the offline
  // page's card naming the host, with a retry link to the address. The document is at that address, as
  // its history entry is, so a reload (the bar's, the link's) loads the address again.
  g_autoptr(GUri) parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  const char* scheme = parsed ? g_uri_get_scheme(parsed) : nullptr;
  const bool web =
      scheme && (g_ascii_strcasecmp(scheme, "https") == 0 || g_ascii_strcasecmp(scheme, "http") == 0);
  const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
  std::string css;
  if (local_files) {
    LocalResponse sheet = local_files("/offline.css");
    if (sheet.status == 200) css = std::move(sheet.body);
  }
  std::string page = load_error_page(host ? host : "", web ? uri : "", css);
  webkit_web_view_load_alternate_html(view, page.c_str(), uri, web ? uri : nullptr);
  return true;
}

bool hides_engine_menu(const WebviewSpec& spec, const std::string& committed_url) {
  return spec.keep_page || is_local_address(committed_url);
}

}  // namespace kelvo::platform::gtk
