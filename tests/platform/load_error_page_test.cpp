// load_error_page_test.cpp: the pages shown for an address that could not be loaded or a page that ended.
#include <gtest/gtest.h>

#include <vector>

#include "platform/load_error_page.h"

namespace kelvo::platform {
namespace {

// Substring test used by every check below.
bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The CSS is placed inside a style element, the & in the retry address becomes &amp; inside the
// href, and the page carries a default-src 'none' policy and no script.
TEST(LoadErrorPage, NamesTheHostAndRetriesTheAddressThatFailed) {
  std::string page =
      load_error_page("crm.kelvo.test", "https://crm.kelvo.test:8443/a?b=1&c=2#d", "body{x:1}");
  EXPECT_TRUE(holds(page, "<style>body{x:1}</style>"));
  EXPECT_TRUE(holds(page, "<h1>CRM'e ulaşılamıyor</h1>"));
  EXPECT_TRUE(holds(page, "<code id=\"host\">crm.kelvo.test</code> adresine bağlanılamadı."));
  EXPECT_TRUE(holds(page, "href=\"https://crm.kelvo.test:8443/a?b=1&amp;c=2#d\">Yeniden dene</a>"));
  EXPECT_TRUE(holds(page, "default-src 'none'"));
  EXPECT_FALSE(holds(page, "<script"));
}

// Nothing a page or an address carries leaves its place in the markup.
TEST(LoadErrorPage, EscapesWhatItIsGiven) {
  struct Row {
    const char* host;
    const char* address;
    const char* css;
    const char* shown;
    const char* absent;
  };
  // Each row names the escaped text that must appear and the raw text that must not; the last
  // row's CSS tries to close its style element and open a script.
  const Row rows[] = {
      {"<b>x</b>", "", "", "&lt;b&gt;x&lt;/b&gt;", "<b>"},
      {"h", "https://h/\"><script>1</script>", "", "&quot;&gt;&lt;script&gt;", "<script>"},
      {"h", "https://h/'onclick='1", "", "&#39;onclick=&#39;1", "'onclick"},
      {"h", "", "p{}</style><script>1</script>", "<style>p{}</style>", "<script>"},
  };
  for (const Row& row : rows) {
    std::string page = load_error_page(row.host, row.address, row.css);
    EXPECT_TRUE(holds(page, row.shown)) << row.host << " " << row.address;
    EXPECT_FALSE(holds(page, row.absent)) << row.host << " " << row.address;
  }
}

// With an empty host the page names CRM instead; with an empty address no retry link is made.
TEST(LoadErrorPage, WithoutAHostOrAnAddress) {
  std::string page = load_error_page("", "", "");
  EXPECT_TRUE(holds(page, "<code id=\"host\">CRM</code>"));
  EXPECT_FALSE(holds(page, "id=\"retry\""));
}

// A refused certificate is named as such, with what was wrong with it; the user's internet is not
// blamed and the only link is the retry through the same check.
TEST(LoadErrorPage, ACertificateRefusedSaysWhy) {
  // Each flag gives its own phrase, no flags gives the general one, and two flags join with a
  // comma and end with a period.
  struct Row {
    CertificateProblems problems;
    std::vector<const char*> said;
  };
  const Row rows[] = {
      {{.wrong_host = true}, {"sertifika başka bir ad için verilmiş"}},
      {{.unknown_issuer = true}, {"güvenilen bir kuruluş imzalamamış (kendinden imzalı olabilir)"}},
      {{.expired = true}, {"sertifikanın süresi dolmuş"}},
      {{.not_yet_valid = true}, {"sertifika henüz geçerli değil"}},
      {{.revoked = true}, {"sertifika iptal edilmiş"}},
      {{.insecure = true}, {"güvensiz bir algoritmayla"}},
      {{}, {"sertifika doğrulanamadı"}},
      {{.wrong_host = true, .expired = true}, {"başka bir ad için verilmiş, sertifikanın süresi dolmuş."}},
  };
  for (const Row& row : rows) {
    std::string page = certificate_error_page("crm.kelvo.test", row.problems, "https://crm.kelvo.test/a", "");
    for (const char* said : row.said) EXPECT_TRUE(holds(page, said)) << said;
    EXPECT_TRUE(holds(page, "<title>Güvenli bağlantı kurulamadı</title>"));
    EXPECT_TRUE(
        holds(page, "<code id=\"host\">crm.kelvo.test</code> sunucusunun güvenlik sertifikası reddedildi"));
    EXPECT_FALSE(holds(page, "İnternet bağlantınızı"));
    // find equal to rfind means at most one link; the next check requires it to be the retry link.
    EXPECT_EQ(page.find("<a "), page.rfind("<a "));
    EXPECT_TRUE(holds(page, "href=\"https://crm.kelvo.test/a\">Yeniden dene</a>"));
  }
  // Problems found leave out the text for none; without an address there is no link at all.
  std::string all = certificate_error_page("h", {true, true, true, true, true, true}, "", "");
  EXPECT_FALSE(holds(all, "doğrulanamadı"));
  EXPECT_FALSE(holds(all, "<a "));
}

// Each end reason has its own phrase, and the reload link escapes & like the retry link; with an
// empty address there is no link.
TEST(LoadErrorPage, APageWhoseProcessEndedSaysWhyAndReloadsItsAddress) {
  struct Row {
    PageEndReason reason;
    const char* said;
  };
  const Row rows[] = {
      {PageEndReason::Crashed, "beklenmedik biçimde sona erdi"},
      {PageEndReason::MemoryLimit, "bellek sınırını aştığı için durduruldu"},
      {PageEndReason::Ended, "işlem durduruldu"},
  };
  for (const Row& row : rows) {
    std::string page = page_ended_page(row.reason, "https://crm.kelvo.test/m/42?s=1&t=2#n", "p{}");
    EXPECT_TRUE(holds(page, row.said)) << row.said;
    EXPECT_TRUE(holds(page, "<title>Sayfa durdu</title>"));
    EXPECT_TRUE(holds(page, "<style>p{}</style>"));
    EXPECT_TRUE(holds(page, "href=\"https://crm.kelvo.test/m/42?s=1&amp;t=2#n\">Sayfayı yeniden yükle</a>"));
    EXPECT_FALSE(holds(page, "<script"));
  }
  EXPECT_FALSE(holds(page_ended_page(PageEndReason::Crashed, "", ""), "<a "));
}

}  // namespace
}  // namespace kelvo::platform
