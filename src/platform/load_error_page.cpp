// load_error_page.cpp: the page a view shows for an address it could not load.
#include "platform/load_error_page.h"

#include "platform/markup_escape.h"

namespace kelvo::platform {

std::string load_error_page(std::string_view host, std::string_view retry_address, std::string_view css) {
  // "</" would end the style element early; the offline page's sheet has none, a changed one is cut there.
  std::string_view sheet = css.substr(0, css.find("</"));
  std::string page =
      "<!doctype html><html lang=\"tr\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
      "'unsafe-inline'\">"
      "<meta name=\"color-scheme\" content=\"dark\"><title>Bağlantı yok</title><style>";
  page += sheet;
  page += "</style></head><body><main class=\"card\"><h1>CRM'e ulaşılamıyor</h1><p><code id=\"host\">";
  page += host.empty() ? std::string("CRM") : html_escaped(host);
  page += "</code> adresine bağlanılamadı. İnternet bağlantınızı kontrol edip yeniden deneyin.</p>";
  if (!retry_address.empty())
    page += "<a class=\"button\" id=\"retry\" href=\"" + html_escaped(retry_address) + "\">Yeniden dene</a>";
  page += "</main></body></html>";
  return page;
}

}  // namespace kelvo::platform
