// gtk/local_page.cpp: the addresses of the program's local pages.
#include "platform/gtk/local_page.h"

namespace kelvo::platform::gtk {

std::string local_page_url(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kLocalScheme) + "://" + kLocalHost + "/" + std::string(path);
}

std::string view_address(const WebviewUrl& url) {
  return url.kind == WebviewUrl::Kind::Local ? local_page_url(url.value) : url.value;
}

bool is_local_address(std::string_view uri) {
  return uri.starts_with(std::string(kLocalScheme) + ":");
}

}  // namespace kelvo::platform::gtk
