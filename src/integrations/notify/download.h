// download.h: every tab's downloads go ahead; each finished one is told in a shell toast.
#pragma once
#include <filesystem>
#include <string>

#include "platform/host.h"

namespace kelvo::download {

inline constexpr const char* kDoneTitle = "İndirme tamamlandı";
inline constexpr const char* kFailedTitle = "İndirme başarısız";

// A download of a tab webview (UI thread). Started: true (it goes ahead, to the proposed place).
bool on_download_event(platform::Host& host, platform::Webview& webview,
                       const platform::DownloadEvent& event);

// The path's last component as text (invalid UTF-8 replaced by U+FFFD); "dosya" when it has none.
std::string path_display_name(const std::filesystem::path& path);
// The name of the folder holding the file; "indirme klasörü" when there is none.
std::string folder_display_name(const std::filesystem::path& path);

}  // namespace kelvo::download
