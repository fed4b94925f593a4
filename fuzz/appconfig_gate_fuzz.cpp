// appconfig_gate_fuzz.cpp: the access check and the local-file path rules on arbitrary page input.
// Lines of the input: command, webview label, page URL, request path, a label glob, a URL pattern.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "appconfig/access.h"
#include "appconfig/appconfig.h"
#include "appconfig/page_router.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo::appconfig;
  static const AppContext context = build_app_context(AssetTable{});
  std::vector<std::string> lines(6);
  std::size_t line = 0;
  for (std::size_t i = 0; i < size && line < lines.size(); ++i) {
    if (data[i] == '\n')
      ++line;
    else
      lines[line] += static_cast<char>(data[i]);
  }
  const CallOrigin origin = call_origin(lines[2]);
  const auto grants = check_command_access(context.access, lines[0], "main", lines[1], origin);
  // Nothing is admitted for a label outside the program's own, nor from a page that did not parse.
  const bool known = lines[1] == "bar" || lines[1] == "crm" || lines[1] == "chat" || lines[1] == "mail" ||
                     lines[1].rfind("tab-", 0) == 0;
  if (grants && (!known || (origin.remote && !origin.url))) std::abort();

  const AssetResponse response = serve_asset(context, lines[3]);
  if (response.status != 500 || response.body.rfind("asset not found: ", 0) != 0) std::abort();

  const LabelGlob glob(lines[4]);
  (void)glob.matches(lines[1]);
  if (lines[1].find_first_of("*?[") == std::string::npos && !LabelGlob(lines[1]).matches(lines[1]))
    std::abort();
  const UrlPattern pattern(lines[5]);
  if (origin.url) (void)match_url_pattern(pattern, *origin.url);
  return 0;
}
