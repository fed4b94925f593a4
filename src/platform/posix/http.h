// http.h: the HTTP(S) client on libcurl, one blocking transfer per call.
#pragma once
#include "platform/services.h"

namespace kelvo::platform::posix {

// Only http and https are spoken; certificates and host names are always verified, against the
// request's own roots when it brings them (the system's store is then not consulted at all).
class CurlHttp final : public Http {
 public:
  CurlHttp();
  Result<HttpResponse> send(const HttpRequest& request) override;
};

}  // namespace kelvo::platform::posix
