// page_router.h: the gate every page call passes: invoke key, origin, access table, then its handler.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "appconfig/appconfig.h"
#include "platform/bridge.h"

namespace kelvo::appconfig {

// The per-run key that the host places in the bridge script of every page it loads.
struct InvokeKey {
  std::string text;  // 64 lowercase hexadecimal digits
};
// A fresh random key (libsodium).
InvokeKey make_invoke_key();
// Constant-time comparison of a presented key with the run's key.
bool invoke_key_matches(const InvokeKey& key, std::string_view presented);

// The line written to standard error when a call carries another key (it names no key).
inline constexpr std::string_view kWrongInvokeKeyLine = "geçersiz çağrı anahtarı, komut çağrısı bırakıldı";
// Written once when such lines are held back: a frame of any origin can post to the bridge in a loop.
inline constexpr std::string_view kWrongInvokeKeyQuietLine =
    "geçersiz anahtarlı çağrılar bir süre yazılmıyor";
// The lines of wrong-key calls: ten at once, then one a second.
inline constexpr std::size_t kWrongKeyLineBurst = 10;
inline constexpr std::chrono::milliseconds kWrongKeyLineInterval{1000};
// The warning written when a call's message could not be read (too large, too deep, malformed).
inline constexpr std::string_view kUnreadableMessageLine = "köprü mesajı okunamadı, çağrı reddedildi";
// The answer of a host command that this host does not carry out.
inline constexpr std::string_view kNotSupportedByHost = "not supported by this host";

// Full names of the two host commands the bar's drag area calls.
inline constexpr std::string_view kStartDragCommand = "window.start_drag";
inline constexpr std::string_view kToggleMaximizeCommand = "window.toggle_maximize_internal";

// True when the page URL belongs to the shell's local-page protocol.
bool is_local_page_url(std::string_view page_url);
// The origin of a call as the access check sees it.
CallOrigin call_origin(std::string_view page_url);

// True when a document's own address has the origin of the page the view committed: both local pages, or
// the same tuple origin (an opaque origin matches nothing).
bool same_document_origin(std::string_view page_url, std::string_view document_url);

// Where admitted calls go.
struct PageCommandRoutes {
  // The program's commands: answers the call (now or later) and returns true, or returns false
  // without answering for a name it does not handle.
  std::function<bool(const platform::InvokeRequest& request, platform::Responder responder)> dispatch;
  // The host's window-drag command and its internal maximize toggle; empty ones answer kNotSupportedByHost.
  platform::CommandHandler start_drag;
  platform::CommandHandler toggle_maximize;
  // Whether the line of a wrong-key call is written now; `first_held` is set on the first one held back
  // of a run. Empty: every line is written.
  std::function<bool(bool& first_held)> wrong_key_line_due;
};

// The whole check of one page call, then its route:
// wrong key: dropped, one line on standard error (as routes.wrong_key_line_due allows), no answer;
// unreadable message: its error text, one warning;
// a document address of another origin than the page's: refused as below;
// refused: "Command <name> not allowed by ACL";
// admitted host command: its handler, or kNotSupportedByHost;
// admitted program command: routes.dispatch, or "Command <name> not found" when it does not handle it.
void route_page_command(const AppContext& context, const InvokeKey& key, const PageCommandRoutes& routes,
                        const platform::InvokeRequest& request, platform::Responder responder);

}  // namespace kelvo::appconfig
