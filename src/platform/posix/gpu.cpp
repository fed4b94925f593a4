// gpu.cpp: looking for a DRM render node.
#include "platform/posix/gpu.h"

#include <cctype>
#include <string>
#include <system_error>

namespace kelvo::platform::posix {

bool has_render_node(const std::filesystem::path& dri_dir) {
  constexpr std::string_view kPrefix = "renderD";
  std::error_code error;
  // The error_code overloads end the loop on a missing or unreadable folder, so this gives false
  // instead of throwing.
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // "renderD128" counts, but "renderD" alone or "renderDx" does not.
    if (name.size() > kPrefix.size() && name.starts_with(kPrefix) &&
        std::isdigit(static_cast<unsigned char>(name[kPrefix.size()])))
      return true;
  }
  return false;
}

}  // namespace kelvo::platform::posix
