// load_error_page_test.cpp: the page shown for an address that could not be loaded.
#include <gtest/gtest.h>

#include "platform/load_error_page.h"

namespace kelvo::platform {
namespace {

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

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

TEST(LoadErrorPage, WithoutAHostOrAnAddress) {
  std::string page = load_error_page("", "", "");
  EXPECT_TRUE(holds(page, "<code id=\"host\">CRM</code>"));
  EXPECT_FALSE(holds(page, "id=\"retry\""));
}

}  // namespace
}  // namespace kelvo::platform
