// gtk/download_watch.h: a download followed from its destination to its end: the file taken for it in
// the download folder, and the handler of the view that started it told when it starts and ends.
#pragma once
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/webview.h"

namespace kelvo::platform::gtk {

// Follows a download the engine started for a view; the handler may refuse it when it starts (none:
// every download goes ahead). The watch lives as long as the download.
void watch_download(WebKitDownload* download, std::weak_ptr<Webview> webview, DownloadHandler handler);

}  // namespace kelvo::platform::gtk
