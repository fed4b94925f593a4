// gtk/download_watch.cpp: a download followed from its destination to its end.
#include "platform/gtk/download_watch.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/gtk/download_folder.h"
#include "platform/posix/download_file.h"

namespace kelvo::platform::gtk {

namespace {

// A download the host follows from its destination to its end.
struct DownloadWatch {
  std::weak_ptr<Webview> webview;
  DownloadHandler handler;
  std::string url;
  std::filesystem::path path;
  bool refused = false;
  bool failed = false;
  bool taken = false;  // the host made the file empty at `path` for the engine to write over
};

// The file of the download: a name of the suggested one that is free in the download folder, taken
// there now (the engine then writes over that empty file); the plain name when none can be taken, which
// the engine then refuses to write over.
std::filesystem::path download_file(DownloadWatch& watch, const char* suggested) {
  std::filesystem::path folder = download_folder();
  std::string name = posix::plain_file_name(suggested ? suggested : "");
  Result<std::filesystem::path> taken = posix::take_download_file(folder, name);
  watch.taken = taken.ok();
  return taken ? taken.value() : folder / name;
}

// The empty file taken for a download that never wrote it.
void give_back_download_file(DownloadWatch& watch) {
  if (!watch.taken) return;
  watch.taken = false;
  std::error_code error;
  if (std::filesystem::file_size(watch.path, error) == 0 && !error)
    std::filesystem::remove(watch.path, error);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  std::shared_ptr<Webview> webview = watch->webview.lock();
  watch->path = download_file(*watch, suggested);
  DownloadEvent started;
  started.kind = DownloadEvent::Kind::Started;
  started.url = watch->url;
  started.path = watch->path;
  if (webview && watch->handler && !watch->handler(*webview, started)) {
    watch->refused = true;
    give_back_download_file(*watch);
    webkit_download_cancel(download);
    return TRUE;
  }
  g_autofree gchar* uri = g_filename_to_uri(watch->path.c_str(), nullptr, nullptr);
  if (uri) {
    webkit_download_set_allow_overwrite(download, watch->taken);
    webkit_download_set_destination(download, uri);
  } else {
    give_back_download_file(*watch);
  }
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  watch->failed = true;
  give_back_download_file(*watch);
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  if (watch->refused) return;
  std::shared_ptr<Webview> webview = watch->webview.lock();
  if (!webview || !watch->handler) return;
  DownloadEvent finished;
  finished.kind = DownloadEvent::Kind::Finished;
  finished.url = watch->url;
  finished.success = !watch->failed;
  const char* destination = webkit_download_get_destination(download);
  if (destination) {
    g_autofree gchar* file = g_filename_from_uri(destination, nullptr, nullptr);
    finished.path = std::filesystem::path(file ? file : destination);
  } else if (!watch->path.empty()) {
    finished.path = watch->path;
  }
  watch->handler(*webview, finished);
}

}  // namespace

void watch_download(WebKitDownload* download, std::weak_ptr<Webview> webview, DownloadHandler handler) {
  auto watch = std::make_unique<DownloadWatch>();
  watch->webview = std::move(webview);
  watch->handler = std::move(handler);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  watch->url = uri ? uri : "";
  DownloadWatch* followed = watch.get();
  g_object_set_data_full(G_OBJECT(download), "kelvo-watch", watch.release(),
                         [](gpointer data) { delete static_cast<DownloadWatch*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), followed);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), followed);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), followed);
}

}  // namespace kelvo::platform::gtk
