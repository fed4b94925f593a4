// page_router.cpp: invoke key, local or remote, access check, then the call's handler.
#include "appconfig/page_router.h"

#include <sodium.h>

#include <cstdio>
#include <stdexcept>

#include "foundation/log.h"
#include "foundation/text.h"
#include "platform/bridge_message.h"

namespace kelvo::appconfig {

// sodium_init returns a negative value only on failure, so a repeated call that finds the library
// already set up still goes on. The 32 random bytes become 64 hex digits plus the terminating NUL
// that sodium_bin2hex writes, and the raw bytes are wiped once the text copy exists.
InvokeKey make_invoke_key() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return InvokeKey{hex};
}

// An empty run key matches nothing, not even an empty presented key. The length test comes first
// because sodium_memcmp compares a fixed count of bytes; once lengths agree, the time taken does
// not depend on where the texts differ.
bool invoke_key_matches(const InvokeKey& key, std::string_view presented) {
  if (key.text.empty() || presented.size() != key.text.size()) return false;
  return sodium_memcmp(key.text.data(), presented.data(), presented.size()) == 0;
}

bool is_local_page_url(std::string_view page_url) {
  const UrlParseResult parsed = parse_url(page_url);
  if (!parsed.url) return false;
  const Url& url = *parsed.url;
  if (url.scheme() != kLocalPageScheme) return false;
  const auto host = url.host();
  if (!host) return false;
  if (*host == kLocalPageHost) return true;
  if (url.href().rfind(kLocalPageBaseUrl, 0) == 0) return true;
  // Another protocol of the host, addressed as "<protocol>.localhost" under the local-page scheme.
  return *host == std::string(kBridgeScheme) + ".localhost";
}

// A local page gets false and no URL. Every other address gets true and its parsed URL, which is
// empty when the address does not parse, and the access check then judges the call on that.
CallOrigin call_origin(std::string_view page_url) {
  if (is_local_page_url(page_url)) return CallOrigin{false, std::nullopt};
  UrlParseResult parsed = parse_url(page_url);
  return CallOrigin{true, std::move(parsed.url)};
}

namespace {
// A refusal names the command the page sent, shortened: a page may send a name of any size.
constexpr std::size_t kMaxEchoedNameBytes = 64;
std::string echoed(const std::string& command) {
  return shortened(command, kMaxEchoedNameBytes);
}
}  // namespace

// When either address is a local page, both must be local, so a local page never shares an origin
// with a web document. Otherwise both must parse and their tuple origins must be equal.
bool same_document_origin(std::string_view page_url, std::string_view document_url) {
  const bool local_page = is_local_page_url(page_url);
  if (local_page || is_local_page_url(document_url)) return local_page && is_local_page_url(document_url);
  const UrlParseResult page = parse_url(page_url);
  const UrlParseResult document = parse_url(document_url);
  return page.url && document.url && page.url->origin() == document.url->origin();
}

// The steps run in a fixed order: key, unreadable message, document origin, access table, reading
// of deferred arguments, then host command or program command. Moving the key check later would
// give foreign callers an answer.
void route_page_command(const AppContext& context, const InvokeKey& key, const PageCommandRoutes& routes,
                        const platform::InvokeRequest& request, platform::Responder responder) {
  if (!invoke_key_matches(key, request.invoke_key)) {
    // The callback sets first_held on the first call it holds back in a run. One quiet line
    // therefore marks the start of each held run, and later held calls write nothing.
    bool first_held = false;
    if (!routes.wrong_key_line_due || routes.wrong_key_line_due(first_held))
      std::fprintf(stderr, "%.*s\n", static_cast<int>(kWrongInvokeKeyLine.size()),
                   kWrongInvokeKeyLine.data());
    else if (first_held)
      std::fprintf(stderr, "%.*s\n", static_cast<int>(kWrongInvokeKeyQuietLine.size()),
                   kWrongInvokeKeyQuietLine.data());
    // A wrong-key call gets no answer through the responder at all.
    return;
  }
  if (request.message_error) {
    log::warn(log::target::commands, kUnreadableMessageLine,
              {log::text("caller", request.webview_label), log::display("error", *request.message_error)});
    responder.reject(*request.message_error);
    return;
  }
  const CallOrigin origin = call_origin(request.page_url);
  // A request that carries no document address counts as coming from the view's own document.
  const bool from_view_document =
      !request.document_url || same_document_origin(request.page_url, *request.document_url);
  // A document of another origin and a refusal by the access table get the same answer text, so
  // the page cannot tell which check refused it.
  if (!from_view_document || !check_command_access(context.access, request.command, request.window_label,
                                                   request.webview_label, origin)) {
    responder.reject("Command " + echoed(request.command) + " not allowed by ACL");
    return;
  }
  // Read only now: a call refused above, from any document, costs nothing to read whatever its size.
  if (request.args_unread) {
    // The request is const, so the arguments are read into a copy. The copy then passes through
    // every check again before it is routed.
    platform::InvokeRequest read = request;
    platform::read_unread_args(read);
    if (read.message_error) {
      log::warn(log::target::commands, kUnreadableMessageLine,
                {log::text("caller", read.webview_label), log::display("error", *read.message_error)});
      responder.reject(*read.message_error);
      return;
    }
    return route_page_command(context, key, routes, read, responder);
  }
  // host_commands lists only the host commands that the access table admits. Just the two
  // drag-area commands have handlers; every other admitted host command, or one of these two with
  // an empty handler, is answered with kNotSupportedByHost.
  if (context.host_commands.count(request.command)) {
    if (request.command == kStartDragCommand && routes.start_drag)
      return routes.start_drag(request, responder);
    if (request.command == kToggleMaximizeCommand && routes.toggle_maximize)
      return routes.toggle_maximize(request, responder);
    responder.reject(std::string(kNotSupportedByHost));
    return;
  }
  // An empty dispatch is treated the same as one that does not handle the name.
  if (!routes.dispatch || !routes.dispatch(request, responder))
    responder.reject("Command " + echoed(request.command) + " not found");
}

}  // namespace kelvo::appconfig
