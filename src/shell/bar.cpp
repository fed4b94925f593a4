// bar.cpp: pushes to the bar page.
#include "shell/bar.h"

#include "foundation/log.h"

namespace kelvo::bar {

std::string bar_push_script(std::string_view kind, std::string_view payload_json) {
  return "window.__kelvoApply && window.__kelvoApply(" + to_json_text(Json(std::string(kind))) + ", " +
         std::string(payload_json) + ")";
}

void push_to_bar(platform::Host& host, std::string_view kind, const Json& payload) {
  std::shared_ptr<platform::Webview> bar = host.webview("bar");
  if (!bar) return;
  std::string text;
  try {
    text = to_json_text(payload);
  } catch (const std::exception& error) {
    log::warn(log::target::bar, "bar yükü serileştirilemedi",
              {log::display("error", error.what()), log::text("kind", kind)});
    return;
  }
  platform::Status status = bar->eval(bar_push_script(kind, text));
  if (!status) {
    log::warn(log::target::bar, "bar güncellenemedi",
              {log::display("error", status.error()), log::text("kind", kind)});
  }
}

}  // namespace kelvo::bar
