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

// The offline page's style sheet, which the program's error pages share (empty when it cannot be had).
std::string offline_sheet(const LocalFileServer& local_files) {
  if (!local_files) return "";
  LocalResponse sheet = local_files("/offline.css");
  return sheet.status == 200 ? std::move(sheet.body) : std::string();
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

CertificateProblems certificate_problems(GTlsCertificateFlags flags) {
  CertificateProblems problems;
  problems.unknown_issuer = (flags & G_TLS_CERTIFICATE_UNKNOWN_CA) != 0;
  problems.wrong_host = (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) != 0;
  problems.expired = (flags & G_TLS_CERTIFICATE_EXPIRED) != 0;
  problems.not_yet_valid = (flags & G_TLS_CERTIFICATE_NOT_ACTIVATED) != 0;
  problems.revoked = (flags & G_TLS_CERTIFICATE_REVOKED) != 0;
  problems.insecure = (flags & G_TLS_CERTIFICATE_INSECURE) != 0;
  return problems;
}

bool answer_load_failure(WebKitWebView* view, Webview& webview, const WebviewSpec& spec,
                         const LocalFileServer& local_files, const char* uri, GError* error,
                         const std::optional<CertificateProblems>& certificate) {
  LoadFailure failure;
  failure.url = uri ? uri : "";
  if (error) {
    failure.domain = g_quark_to_string(error->domain);
    failure.code = error->code;
    failure.message = error->message ? error->message : "";
  }
  failure.certificate = certificate;
  auto report = [&](bool shown) {
    failure.shown = shown;
    if (spec.on_load_failure) spec.on_load_failure(webview, failure);
  };
  // Not an unreachable address: a load stopped here or by the engine, or an answer that became a
  // download ("Frame load interrupted") or was refused at its response.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    report(false);
    return false;
  }
  // The main frame failed to reach an address (a host that does not answer, a scheme the engine cannot
  // show): a refused one goes where the guard sends it and the page that was shown stays, without the
  // engine's error page.
  if (guard_refuses(spec, uri)) {
    report(false);
    return true;
  }
  // In place of the engine's own error page (its English message on the view's background): the offline
  // page's card naming the host, with a retry link to the address. The document is at that address, as
  // its history entry is, so a reload (the bar's, the link's) loads the address again.
  g_autoptr(GUri) parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  const char* scheme = parsed ? g_uri_get_scheme(parsed) : nullptr;
  const bool web =
      scheme && (g_ascii_strcasecmp(scheme, "https") == 0 || g_ascii_strcasecmp(scheme, "http") == 0);
  const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
  const std::string retry = web ? uri : "";
  // A refused certificate is said as such: the user's connection is not what failed, and the engine's
  // refusal stands (nothing here lets the page through).
  std::string page =
      certificate ? certificate_error_page(host ? host : "", *certificate, retry, offline_sheet(local_files))
                  : load_error_page(host ? host : "", retry, offline_sheet(local_files));
  webkit_web_view_load_alternate_html(view, page.c_str(), uri, web ? uri : nullptr);
  report(true);
  return true;
}

void answer_page_end(WebKitWebView* view, Webview& webview, const WebviewSpec& spec,
                     const LocalFileServer& local_files, const std::string& address,
                     WebKitWebProcessTerminationReason reason, bool show_notice) {
  PageEnd end;
  end.url = address;
  end.reason = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageEndReason::MemoryLimit
               : reason == WEBKIT_WEB_PROCESS_CRASHED             ? PageEndReason::Crashed
                                                                  : PageEndReason::Ended;
  if (spec.on_page_end) spec.on_page_end(webview, end);
  if (!show_notice) return;
  // In place of the last picture of the page and then a blank: the notice, at the address the view
  // showed, as its history entry stays; its link, the bar's reload and the engine's history load the page
  // again in a new process, with the login the engine keeps outside it.
  std::string page = page_ended_page(end.reason, address, offline_sheet(local_files));
  webkit_web_view_load_alternate_html(view, page.c_str(), address.empty() ? nullptr : address.c_str(),
                                      address.empty() ? nullptr : address.c_str());
}

bool hides_engine_menu(const WebviewSpec& spec, const std::string& committed_url) {
  return spec.keep_page || is_local_address(committed_url);
}

}  // namespace kelvo::platform::gtk
