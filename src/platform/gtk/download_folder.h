// download_folder.h: the folder the desktop's downloads go to.
#pragma once
#include <filesystem>

namespace kelvo::platform::gtk {

// The user's download folder, made when it is missing; the home folder when it cannot be made, so a
// download is never lost.
std::filesystem::path download_folder();

}  // namespace kelvo::platform::gtk
