// external.cpp: addresses that leave the shell, and their loggable form.
#include "external.h"

#include <algorithm>
#include <mutex>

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

namespace {

// The budget of addresses sent out: a bucket of kExternalOpenBurst that refills one address every
// kExternalOpenInterval on the host's clock.
struct ExternalOpenBudget {
  std::mutex mutex;
  bool started = false;
  double left = 0;
  platform::Clock::TimePoint last{};
  bool refusal_logged = false;
};

// True when one more address may go out now; `log_refusal` tells whether this refusal is the first of
// its run.
bool take_from_budget(platform::Host& host, bool& log_refusal) {
  ExternalOpenBudget& budget = host.state_or_make<ExternalOpenBudget>();
  const platform::Clock::TimePoint now = host.clock().now();
  std::lock_guard<std::mutex> lock(budget.mutex);
  if (!budget.started) {
    budget.started = true;
    budget.left = static_cast<double>(kExternalOpenBurst);
  } else if (now > budget.last) {
    const double refilled = std::chrono::duration<double>(now - budget.last) / kExternalOpenInterval;
    budget.left = std::min(static_cast<double>(kExternalOpenBurst), budget.left + refilled);
  }
  budget.last = std::max(budget.last, now);
  if (budget.left >= 1) {
    budget.left -= 1;
    budget.refusal_logged = false;
    return true;
  }
  log_refusal = !budget.refusal_logged;
  budget.refusal_logged = true;
  return false;
}

}  // namespace

void open_external_url(platform::Host& host, const Url& url) {
  bool log_refusal = false;
  if (!take_from_budget(host, log_refusal)) {
    if (log_refusal)
      log::warn(log::target::external, "çok fazla dış adres gönderildi, açılmadı",
                {log::display("url", redact_url(url))});
    return;
  }
  open_external_url(host.shell(), url);
}

}  // namespace kelvo::external
