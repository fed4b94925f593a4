// gtk/desktop_services.cpp: toasts through the notification service, the file manager's ShowItems and the
// default handler of addresses, all over GIO.
#include "platform/gtk/desktop_services.h"

#include <gio/gio.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace kelvo::platform::gtk {

namespace {

constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;

std::string take_error(GError* error, const char* fallback) {
  std::string text = error ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// The session bus connection, the activation handlers by the service's notification id, and the thread
// whose main context hears ActionInvoked.
class DesktopToasts final : public Toasts {
 public:
  ~DesktopToasts() override;
  Result<std::unique_ptr<Toast>> make(std::string_view app_id) override;

  // Connects on first use; the error is the bus's text.
  Result<GDBusConnection*> connection();
  bool body_markup();
  void keep_handler(uint32_t id, std::function<void()> handler);

 private:
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* parameters, gpointer self);
  void listen();

  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;
  std::optional<bool> markup_;
  std::map<uint32_t, std::function<void()>> handlers_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread listener_;
};

class DesktopToast final : public HeldToast {
 public:
  DesktopToast(DesktopToasts& owner, std::string app_id) : owner_(owner), app_id_(std::move(app_id)) {}
  Status show() override;

 private:
  DesktopToasts& owner_;
  std::string app_id_;
};

DesktopToasts::~DesktopToasts() {
  if (loop_) {
    g_main_loop_quit(loop_);
    if (listener_.joinable()) listener_.join();
    g_main_loop_unref(loop_);
  }
  if (context_) g_main_context_unref(context_);
  if (bus_) g_object_unref(bus_);
}

Result<GDBusConnection*> DesktopToasts::connection() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (bus_) return bus_;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return Result<GDBusConnection*>::failure(take_error(error, "no session bus"));
  bus_ = bus;
  lock.unlock();
  listen();
  return bus;
}

// Subscribes on a context of its own and runs it on the listener thread, so activations never wait for
// (or hold up) the UI thread.
void DesktopToasts::listen() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::mutex ready_mutex;
  std::condition_variable ready;
  bool subscribed = false;
  listener_ = std::thread([this, &ready_mutex, &ready, &subscribed] {
    g_main_context_push_thread_default(context_);
    // Only the notification service itself (whoever owns its name) is heard: another client on the bus
    // cannot click a toast. Its ActionInvoked runs the handler, NotificationClosed forgets it.
    for (const char* member : {"ActionInvoked", "NotificationClosed"})
      g_dbus_connection_signal_subscribe(bus_, kNotifyName, kNotifyName, member, kNotifyPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    {
      std::lock_guard<std::mutex> lock(ready_mutex);
      subscribed = true;
    }
    ready.notify_all();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  std::unique_lock<std::mutex> lock(ready_mutex);
  ready.wait(lock, [&] { return subscribed; });
}

void DesktopToasts::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                              GVariant* parameters, gpointer data) {
  auto* self = static_cast<DesktopToasts*>(data);
  if (g_strcmp0(signal, "NotificationClosed") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->handlers_.erase(id);
    return;
  }
  if (g_strcmp0(signal, "ActionInvoked") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
    return;
  guint32 id = 0;
  const char* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  if (g_strcmp0(action, "default") != 0) return;
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    auto found = self->handlers_.find(id);
    if (found == self->handlers_.end()) return;
    handler = std::move(found->second);
    self->handlers_.erase(found);
  }
  handler();
}

bool DesktopToasts::body_markup() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (markup_) return *markup_;
  }
  bool markup = true;  // unknown: escape, which a service without markup would show as written anyway
  GError* error = nullptr;
  GVariant* caps = g_dbus_connection_call_sync(bus_, kNotifyName, kNotifyPath, kNotifyName, "GetCapabilities",
                                               nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                               kCallTimeoutMs, nullptr, &error);
  if (caps) {
    markup = false;
    GVariantIter* iter = nullptr;
    const char* cap = nullptr;
    g_variant_get(caps, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &cap))
      if (g_strcmp0(cap, "body-markup") == 0) markup = true;
    g_variant_iter_free(iter);
    g_variant_unref(caps);
    std::lock_guard<std::mutex> lock(mutex_);
    markup_ = markup;
  } else {
    g_error_free(error);  // asked again with the next toast
  }
  return markup;
}

void DesktopToasts::keep_handler(uint32_t id, std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[id] = std::move(handler);
}

Result<std::unique_ptr<Toast>> DesktopToasts::make(std::string_view app_id) {
  return std::unique_ptr<Toast>(std::make_unique<DesktopToast>(*this, std::string(app_id)));
}

Status DesktopToast::show() {
  Result<GDBusConnection*> bus = owner_.connection();
  if (!bus) return bus.status();
  // The body is read as markup by services that offer it: escaped, it shows exactly as written.
  std::string body = line_;
  if (owner_.body_markup()) {
    gchar* escaped = g_markup_escape_text(line_.c_str(), static_cast<gssize>(line_.size()));
    body = escaped;
    g_free(escaped);
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (handler_) {
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Aç");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!app_id_.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id_.c_str()));
  const char* app_name = g_get_application_name();
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.value(), kNotifyName, kNotifyPath, kNotifyName, "Notify",
      g_variant_new("(susssasa{sv}i)", app_name ? app_name : app_id_.c_str(), 0u, app_id_.c_str(),
                    title_.c_str(), body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) return Status::failure(take_error(error, "the notification service did not answer"));
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  if (handler_) owner_.keep_handler(id, handler_);
  return Status::success();
}

class DesktopShell final : public Shell {
 public:
  Status open_url(const std::string& url) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return Status::success();
    return Status::failure(take_error(error, "no handler for the address"));
  }

  Status reveal_file(const std::filesystem::path& path) override {
    std::error_code missing;
    if (!std::filesystem::exists(path, missing)) {
      if (!missing) missing = std::make_error_code(std::errc::no_such_file_or_directory);
      return Status::failure(missing.message() + ": " + path.string());
    }
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GVariant* reply = nullptr;
    if (bus) {
      const gchar* uris[] = {uri, nullptr};
      reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1",
                                          "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                                          G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
      g_object_unref(bus);
    }
    g_free(uri);
    if (reply) {
      g_variant_unref(reply);
      return Status::success();
    }
    std::string shown_error = take_error(error, "no file manager");
    // No file manager answered: open the folder itself.
    GFile* folder = g_file_new_for_path(path.parent_path().c_str());
    gchar* folder_uri = g_file_get_uri(folder);
    g_object_unref(folder);
    Status opened = open_url(folder_uri);
    g_free(folder_uri);
    if (opened) return opened;
    return Status::failure(shown_error + "; " + opened.error());
  }
};

}  // namespace

std::unique_ptr<Toasts> make_desktop_toasts() {
  return std::make_unique<DesktopToasts>();
}

std::unique_ptr<Shell> make_desktop_shell() {
  return std::make_unique<DesktopShell>();
}

}  // namespace kelvo::platform::gtk
