// external.cpp: addresses that leave the shell, and their loggable form.
#include "external.h"

namespace kelvo::external {

std::string redact_url(const Url& url) {
  Url copy = url;
  copy.clear_credentials();  // only where the URL can carry them
  copy.clear_query();
  copy.clear_fragment();
  return copy.href();
}

}  // namespace kelvo::external
