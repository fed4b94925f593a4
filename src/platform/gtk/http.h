// gtk/http.h: the HTTP(S) client on the engine's own HTTP library (libsoup) and GLib's TLS, one blocking
// request per call, run on a main context of the calling thread's own. Never called on the UI thread.
#pragma once
#include "platform/services.h"

namespace kelvo::platform::gtk {

// Only http and https are spoken, redirects to https only; certificates and host names are always
// verified, against the request's own roots when it brings them (the system's store is then not
// consulted at all). Authorization and Cookie headers go to the first address's origin only. Proxies are
// those the environment names.
class SoupHttp final : public Http {
 public:
  Result<HttpResponse> send(const HttpRequest& request) override;
};

}  // namespace kelvo::platform::gtk
