// load_error_page.cpp: the pages a view shows in place of a page it cannot show.
#include "platform/load_error_page.h"

#include <vector>

#include "platform/markup_escape.h"

namespace kelvo::platform {

namespace {

// The card's document: `title`, the offline page's sheet and `card` (markup already escaped).
std::string card_page(std::string_view title, std::string_view css, std::string_view card) {
  // "</" would end the style element early; the offline page's sheet has none, a changed one is cut there.
  std::string_view sheet = css.substr(0, css.find("</"));
  // The Content-Security-Policy allows only inline style, so the card can hold no script and can
  // fetch nothing, whatever the sheet or the escaped values contain.
  std::string page =
      "<!doctype html><html lang=\"tr\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
      "'unsafe-inline'\">"
      "<meta name=\"color-scheme\" content=\"dark\"><title>";
  page += title;
  page += "</title><style>";
  // The sheet goes inside the style element as it is, cut at any "</" above, so that text cannot
  // close the element and become markup.
  page += sheet;
  page += "</style></head><body><main class=\"card\">";
  page += card;
  page += "</main></body></html>";
  return page;
}

// The host is escaped as element content. An empty host shows the fixed name "CRM", so the
// sentence never reads as an empty code element.
std::string host_code(std::string_view host) {
  return "<code id=\"host\">" + (host.empty() ? std::string("CRM") : html_escaped(host)) + "</code>";
}

std::string link(std::string_view id, std::string_view address, std::string_view text) {
  // An empty address gives no link at all, and the card ends after its paragraph. The id and text
  // are literals from this file, and only the address is escaped for the double-quoted href: `a"b`
  // becomes href="a&quot;b".
  if (address.empty()) return "";
  return "<a class=\"button\" id=\"" + std::string(id) + "\" href=\"" + html_escaped(address) + "\">" +
         std::string(text) + "</a>";
}

}  // namespace

std::string load_error_page(std::string_view host, std::string_view retry_address, std::string_view css) {
  // The heading and sentence come first, then the retry link (or nothing). card_page adds the
  // title and sheet around them.
  std::string card = "<h1>CRM'e ulaşılamıyor</h1><p>" + host_code(host) +
                     " adresine bağlanılamadı. İnternet bağlantınızı kontrol edip yeniden deneyin.</p>";
  card += link("retry", retry_address, "Yeniden dene");
  return card_page("Bağlantı yok", css, card);
}

std::string certificate_error_page(std::string_view host, const CertificateProblems& problems,
                                   std::string_view retry_address, std::string_view css) {
  // The problems are collected in a fixed order (host, issuer, expiry, not yet valid, revoked,
  // algorithm), so the same set of flags always gives the same sentence.
  std::vector<const char*> found;
  if (problems.wrong_host) found.push_back("sertifika başka bir ad için verilmiş");
  if (problems.unknown_issuer)
    found.push_back("sertifikayı güvenilen bir kuruluş imzalamamış (kendinden imzalı olabilir)");
  if (problems.expired) found.push_back("sertifikanın süresi dolmuş");
  if (problems.not_yet_valid) found.push_back("sertifika henüz geçerli değil");
  if (problems.revoked) found.push_back("sertifika iptal edilmiş");
  if (problems.insecure) found.push_back("sertifika güvensiz bir algoritmayla imzalanmış");
  // With no flag set, the refusal still needs a reason, so a general "could not be verified"
  // stands alone.
  if (found.empty()) found.push_back("sertifika doğrulanamadı");
  std::string why;
  // The problems are joined with ", ". For example, expired and revoked give "sertifikanın süresi
  // dolmuş, sertifika iptal edilmiş", followed by the period the card adds.
  for (const char* problem : found) {
    if (!why.empty()) why += ", ";
    why += problem;
  }
  std::string card = "<h1>Güvenli bağlantı kurulamadı</h1><p>" + host_code(host) +
                     " sunucusunun güvenlik sertifikası reddedildi: " + why +
                     ".</p><p>Bağlantı güvenli olmadığı için sayfa açılmadı. Sorun sürerse sistem "
                     "yöneticinize başvurun.</p>";
  // The only link retries the same address. No link on the card carries on past the refused
  // certificate.
  card += link("retry", retry_address, "Yeniden dene");
  return card_page("Güvenli bağlantı kurulamadı", css, card);
}

std::string page_ended_page(PageEndReason reason, std::string_view address, std::string_view css) {
  const char* why = "Sayfayı çalıştıran işlem beklenmedik biçimde sona erdi.";
  // Each check overwrites why, so only a matching reason replaces the default text. Any other
  // reason keeps the "ended unexpectedly" sentence.
  if (reason == PageEndReason::MemoryLimit)
    why = "Sayfayı çalıştıran işlem bellek sınırını aştığı için durduruldu.";
  if (reason == PageEndReason::Ended) why = "Sayfayı çalıştıran işlem durduruldu.";
  std::string card = std::string("<h1>Bu sayfa durdu</h1><p>") + why + "</p>";
  // The link is named "reload" rather than "retry" and loads the address the view showed. An empty
  // address gives no link.
  card += link("reload", address, "Sayfayı yeniden yükle");
  return card_page("Sayfa durdu", css, card);
}

}  // namespace kelvo::platform
