// gtk/clipboard.cpp: the clipboard's "image/png" contents, asked for asynchronously. One request is in
// flight at a time; reads that come while it runs share its answer, and only a few may wait.
#include "platform/gtk/clipboard.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::platform::gtk {

namespace {

constexpr std::size_t kMaxWaiting = 8;
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

using Done = std::function<void(std::shared_ptr<const std::string> png)>;

class DesktopClipboard final : public Clipboard {
 public:
  void read_png(std::size_t max_bytes, Done done) override {
    auto* job = new Job{this, max_bytes, std::move(done)};
    // In place on the UI thread, else queued to it: the toolkit's clipboard is the UI thread's.
    g_main_context_invoke(nullptr, start, job);
  }

 private:
  struct Job {
    DesktopClipboard* self;
    std::size_t max_bytes;
    Done done;
  };
  struct Waiter {
    std::size_t max_bytes;
    Done done;
  };

  static gboolean start(gpointer data) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    DesktopClipboard& self = *job->self;
    if (self.waiting_.size() >= kMaxWaiting) {
      job->done(nullptr);
      return G_SOURCE_REMOVE;
    }
    self.waiting_.push_back(Waiter{job->max_bytes, std::move(job->done)});
    if (self.waiting_.size() == 1) {
      gtk_clipboard_request_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                     gdk_atom_intern_static_string("image/png"), received, &self);
    }
    return G_SOURCE_REMOVE;
  }

  static void received(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
    auto& self = *static_cast<DesktopClipboard*>(data);
    std::vector<Waiter> waiting;
    waiting.swap(self.waiting_);
    gint length = 0;
    const guchar* bytes = selection ? gtk_selection_data_get_data_with_length(selection, &length) : nullptr;
    std::string_view image;
    if (bytes && length > 0) image = std::string_view(reinterpret_cast<const char*>(bytes), length);
    std::size_t most = 0;
    for (const Waiter& waiter : waiting) most = std::max(most, waiter.max_bytes);
    std::shared_ptr<const std::string> png;
    if (image.size() <= most && image.substr(0, kPngSignature.size()) == kPngSignature)
      png = std::make_shared<const std::string>(image);
    for (Waiter& waiter : waiting) waiter.done(png && png->size() <= waiter.max_bytes ? png : nullptr);
  }

  std::vector<Waiter> waiting_;  // UI thread only
};

}  // namespace

std::unique_ptr<Clipboard> make_desktop_clipboard() {
  return std::make_unique<DesktopClipboard>();
}

}  // namespace kelvo::platform::gtk
