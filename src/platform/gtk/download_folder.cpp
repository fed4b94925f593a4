// download_folder.cpp: the folder the desktop's downloads go to.
#include "platform/gtk/download_folder.h"

#include <glib.h>

namespace kelvo::platform::gtk {

std::filesystem::path download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // The desktop's download directory may be unset or empty; then it is Downloads under the home
  // folder.
  std::filesystem::path chosen = folder && *folder ? std::filesystem::path(folder)
                                                   : std::filesystem::path(g_get_home_dir()) / "Downloads";
  // Any folder made here is owner-only (0700); an existing folder also passes, as long as it is a
  // directory.
  if (g_mkdir_with_parents(chosen.c_str(), 0700) == 0 && g_file_test(chosen.c_str(), G_FILE_TEST_IS_DIR))
    return chosen;
  // The home folder is returned without being checked.
  return g_get_home_dir();
}

}  // namespace kelvo::platform::gtk
