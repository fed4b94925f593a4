// external.cpp: addresses that leave the shell, and their loggable form.
#include "shell/external.h"

#include "foundation/log.h"
#include "platform/call_budget.h"

namespace kelvo::external {

// Works on a copy, so the caller's Url keeps its credentials, query and fragment.
std::string redact_url(const Url& url) {
  Url copy = url;
  copy.clear_credentials();  // only where the URL can carry them
  copy.clear_query();
  copy.clear_fragment();
  return copy.href();
}

void open_external_url(platform::Shell& shell, const Url& url) {
  std::string_view scheme = url.scheme();
  // Exact, case-sensitive allowlist of four schemes; anything else, file: included, is only
  // logged.
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
    log::warn(log::target::external, "izin verilmeyen şema, dışarı açılmadı", {log::text("scheme", scheme)});
    return;
  }
  // The logs only ever get this redacted form; the full href goes to the shell alone.
  std::string shown = redact_url(url);
  platform::Status opened = shell.open_url(url.href());
  if (opened) {
    log::info(log::target::external, "varsayılan tarayıcıda açıldı", {log::display("url", shown)});
  } else {
    log::warn(log::target::external, "dış uygulamada açılamadı",
              {log::display("url", shown), log::display("error", opened.error())});
  }
}

namespace {

// The budget of addresses sent out, on the host's clock.
struct ExternalOpenBudget : platform::CallBudget {};

}  // namespace

void open_external_url(platform::Host& host, const Url& url) {
  bool log_refusal = false;
  // The budget is created in the host's state on first use and shared by every caller. With a
  // burst of 10 and an interval of 1000 ms, ten addresses go out at once, then about one per
  // second. log_refusal is set only on the first refusal of a run, so a loop logs one warning.
  if (!platform::take_from_budget(host.state_or_make<ExternalOpenBudget>(), host.clock().now(),
                                  kExternalOpenBurst, kExternalOpenInterval, log_refusal)) {
    if (log_refusal)
      log::warn(log::target::external, "çok fazla dış adres gönderildi, açılmadı",
                {log::display("url", redact_url(url))});
    return;
  }
  // The scheme check comes after the budget, so a refused scheme still uses up a turn.
  open_external_url(host.shell(), url);
}

}  // namespace kelvo::external
