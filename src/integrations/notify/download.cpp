// download.cpp: the download handler of every tab and the names its toasts show.
#include "integrations/notify/download.h"

#include "foundation/log.h"
#include "foundation/text.h"
#include "integrations/notify/notify.h"

namespace kelvo::download {

namespace {

std::string lossy_text(std::string_view bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size();) {
    // Valid sequences are copied as they are. Each invalid step becomes one U+FFFD, and the
    // position moves by the step's length either way.
    Utf8Step step = decode_utf8(bytes, at);
    if (step.valid)
      out.append(bytes.substr(at, step.length));
    else
      append_utf8(out, U'\uFFFD');
    at += step.length;
  }
  return out;
}

// The last component, as a path: nothing for a root, an empty path and a path ending in "." or "..".
// A trailing separator does not count as a component of its own.
std::optional<std::string> last_component(const std::filesystem::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::filesystem::path trimmed(text);
  std::string name = trimmed.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

}  // namespace

std::string path_display_name(const std::filesystem::path& path) {
  std::optional<std::string> name = last_component(path);
  return name ? lossy_text(*name) : "dosya";
}

std::string folder_display_name(const std::filesystem::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::filesystem::path parent = std::filesystem::path(text).parent_path();
  // A bare name such as "a.pdf" has an empty parent, and "/a.pdf" has "/" as its parent. Both fall
  // back to the default folder text.
  std::optional<std::string> name = parent.empty() ? std::nullopt : last_component(parent);
  return name ? lossy_text(*name) : "indirme klasörü";
}

bool on_download_event(platform::Host& host, platform::Webview&, const platform::DownloadEvent& event) {
  // Started needs no toast. Every kind returns true, so the download always goes ahead.
  if (event.kind == platform::DownloadEvent::Kind::Started) return true;
  if (!event.success) {
    std::string name = event.path ? path_display_name(*event.path) : "Dosya";
    log::warn(log::target::download, "indirme başarısız", {log::display("file", name)});
    notify::show_shell_notification(host, kFailedTitle, name + " indirilemedi.", std::nullopt);
    return true;
  }
  if (!event.path) {
    log::info(log::target::download, "indirme tamamlandı (yol bilinmiyor)");
    notify::show_shell_notification(host, kDoneTitle, "Dosya indirme klasörüne kaydedildi.", std::nullopt);
    return true;
  }
  log::info(log::target::download, "indirme tamamlandı",
            {log::display("path", lossy_text(event.path->native()))});
  // Passing the path makes a click on the toast reveal the file. For example,
  // "/home/u/İndirilenler/a.pdf" shows "a.pdf → İndirilenler".
  notify::show_shell_notification(
      host, kDoneTitle, path_display_name(*event.path) + " \u2192 " + folder_display_name(*event.path),
      *event.path);
  return true;
}

}  // namespace kelvo::download
