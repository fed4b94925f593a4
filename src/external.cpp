// external.cpp: addresses that leave the shell, and their loggable form.
#include "external.h"

#include "log.h"

namespace kelvo::external {

std::string redact_url(const Url& url) {
  Url copy = url;
  copy.clear_credentials();  // only where the URL can carry them
  copy.clear_query();
  copy.clear_fragment();
  return copy.href();
}

void open_external_url(platform::Shell& shell, const Url& url) {
  std::string_view scheme = url.scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
    log::warn(log::target::external, "izin verilmeyen şema, dışarı açılmadı", {log::text("scheme", scheme)});
    return;
  }
  std::string shown = redact_url(url);
  platform::Status opened = shell.open_url(url.href());
  if (opened) {
    log::info(log::target::external, "varsayılan tarayıcıda açıldı", {log::display("url", shown)});
  } else {
    log::warn(log::target::external, "dış uygulamada açılamadı",
              {log::display("url", shown), log::display("error", opened.error())});
  }
}

}  // namespace kelvo::external
