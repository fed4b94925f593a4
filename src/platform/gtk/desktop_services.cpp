// gtk/desktop_services.cpp: toasts through the notification service, the file manager's ShowItems and the
// default handler of addresses, all over GIO.
#include "platform/gtk/desktop_services.h"

#include <gio/gio.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/activation.h"
#include "platform/gtk/activation.h"
#include "platform/gtk/owned.h"

namespace kelvo::platform::gtk {

namespace {

constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;
// How long the service may take to answer a toast; the toast waits off the UI thread.
constexpr int kNotifyTimeoutMs = 25000;
// A click or closing the service reports before its answer to Notify has been read is kept this long, for
// at most this many notifications, and matched with the answer's id.
constexpr gint64 kEarlyKeptUs = 30 * G_USEC_PER_SEC;
constexpr std::size_t kMostEarly = 64;

std::string error_text(const GError* error, const char* fallback) {
  return error ? error->message : fallback;
}

// A toast on its way to the service.
struct Outgoing {
  std::string app_id, title, line;
  std::function<void()> handler;
  Toast::Done done;
};

class DesktopToasts;

// A toast handed to the service's thread, or out with its Notify call.
struct Sending {
  DesktopToasts* self;
  std::unique_ptr<Outgoing> toast;
};

// The capabilities asked of the owner the service's name had after this many owner changes.
struct Asking {
  DesktopToasts* self;
  unsigned owner_changes;
};

// Toasts on the notification service. Everything that talks to the service (the connection, the
// capabilities, Notify, the service's signals) runs on one thread of its own with its own main context,
// started with the first toast: the UI thread only hands a toast over and never waits for the service.
class DesktopToasts final : public Toasts {
 public:
  ~DesktopToasts() override;
  Result<std::unique_ptr<Toast>> make(std::string_view app_id) override;
  // Hands the toast to the service's thread (any thread).
  void send(std::unique_ptr<Outgoing> toast);

 private:
  // What the service reported for an id it had not yet answered with.
  struct Early {
    guint32 id = 0;
    bool activated = false;
    bool closed = false;
    gint64 at = 0;
  };

  static gboolean on_send(gpointer data);
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* parameters, gpointer self);
  static void on_capabilities(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_notified(GObject* bus, GAsyncResult* result, gpointer data);
  void run();
  bool connect(std::string& error);
  void notify(std::unique_ptr<Outgoing> toast, bool markup);
  void answered(std::unique_ptr<Outgoing> toast, Result<guint32> id);
  Early* early(guint32 id, bool make);
  // Hands the token the service sent for the toast's click on to the window it brings forward.
  void offer_token(guint32 id);

  std::mutex mutex_;  // guards the thread's start and end only
  Owned<GMainContext, g_main_context_unref> context_;
  Owned<GMainLoop, g_main_loop_unref> loop_;
  std::thread thread_;

  // The service's thread only, from here on.
  ObjectRef<GDBusConnection> bus_;
  std::vector<guint> subscriptions_;
  // Whether the service reads markup in the body, asked once per owner of the service's name (a new owner
  // is asked again); toasts wait here while the question is out.
  std::optional<bool> markup_;
  bool asking_ = false;
  unsigned owner_changes_ = 0;
  std::vector<std::unique_ptr<Outgoing>> waiting_;
  unsigned in_flight_ = 0;  // Notify calls not yet answered
  std::map<guint32, std::function<void()>> handlers_;
  std::vector<Early> early_;
  // The activation tokens the service sent for the toasts' clicks, by id (the latest kMostEarly).
  std::map<guint32, std::string> tokens_;
};

class DesktopToast final : public HeldToast {
 public:
  DesktopToast(DesktopToasts& owner, std::string app_id) : owner_(owner), app_id_(std::move(app_id)) {}
  void show(Done done) override {
    owner_.send(std::make_unique<Outgoing>(Outgoing{app_id_, title_, line_, handler_, std::move(done)}));
  }

 private:
  DesktopToasts& owner_;
  std::string app_id_;
};

DesktopToasts::~DesktopToasts() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loop_) return;
  g_main_context_invoke(
      context_.get(),
      +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_.get());
  if (thread_.joinable()) thread_.join();
}

void DesktopToasts::send(std::unique_ptr<Outgoing> toast) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loop_) {
    context_.reset(g_main_context_new());
    loop_.reset(g_main_loop_new(context_.get(), FALSE));
    thread_ = std::thread([this] { run(); });
  }
  g_main_context_invoke_full(context_.get(), G_PRIORITY_DEFAULT, on_send, new Sending{this, std::move(toast)},
                             [](gpointer data) { delete static_cast<Sending*>(data); });
}

void DesktopToasts::run() {
  g_main_context_push_thread_default(context_.get());
  g_main_loop_run(loop_.get());
  for (guint subscription : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
  bus_.reset();
  // Toasts still waiting hear that they were not shown.
  for (auto& toast : waiting_)
    if (toast->done) toast->done(Status::failure("the program is ending"));
  waiting_.clear();
  g_main_context_pop_thread_default(context_.get());
}

// Connects on first use, and again after a failure; subscriptions are made on this thread's context, so
// the service's signals are heard here.
bool DesktopToasts::connect(std::string& error) {
  if (bus_) return true;
  g_autoptr(GError) failure = nullptr;
  bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure));
  if (!bus_) {
    error = error_text(failure, "no session bus");
    return false;
  }
  // Only the notification service itself (whoever owns its name) is heard: another client on the bus
  // cannot click a toast. Its ActionInvoked runs the handler, NotificationClosed forgets it; the
  // ActivationToken it sends before ActionInvoked goes with the click.
  for (const char* member : {"ActionInvoked", "NotificationClosed", "ActivationToken"})
    subscriptions_.push_back(
        g_dbus_connection_signal_subscribe(bus_.get(), kNotifyName, kNotifyName, member, kNotifyPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
  // A new owner of the service's name is asked for its capabilities again.
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      bus_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      kNotifyName, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
  return true;
}

gboolean DesktopToasts::on_send(gpointer data) {
  auto* sending = static_cast<Sending*>(data);
  DesktopToasts& self = *sending->self;
  std::unique_ptr<Outgoing> toast = std::move(sending->toast);
  std::string error;
  if (!self.connect(error)) {
    if (toast->done) toast->done(Status::failure(error));
    return G_SOURCE_REMOVE;
  }
  if (self.markup_) {
    self.notify(std::move(toast), *self.markup_);
    return G_SOURCE_REMOVE;
  }
  self.waiting_.push_back(std::move(toast));
  if (self.asking_) return G_SOURCE_REMOVE;
  self.asking_ = true;
  g_dbus_connection_call(self.bus_.get(), kNotifyName, kNotifyPath, kNotifyName, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                         on_capabilities, new Asking{&self, self.owner_changes_});
  return G_SOURCE_REMOVE;
}

void DesktopToasts::on_capabilities(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Asking> asked(static_cast<Asking*>(data));
  DesktopToasts* self = asked->self;
  self->asking_ = false;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) caps = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  bool markup = true;  // unknown: escape, which a service without markup would show as written anyway
  if (caps) {
    markup = false;
    g_autoptr(GVariantIter) iter = nullptr;
    const char* cap = nullptr;
    g_variant_get(caps, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &cap))
      if (g_strcmp0(cap, "body-markup") == 0) markup = true;
  }
  // A service that does not answer is not asked again until another takes the name; an answer that
  // crossed a change of owner serves the toasts that waited for it and is not kept.
  if (asked->owner_changes == self->owner_changes_) self->markup_ = markup;
  std::vector<std::unique_ptr<Outgoing>> waiting;
  waiting.swap(self->waiting_);
  for (auto& toast : waiting) self->notify(std::move(toast), markup);
}

void DesktopToasts::notify(std::unique_ptr<Outgoing> toast, bool markup) {
  // The body is read as markup by services that offer it: escaped, it shows exactly as written.
  std::string body = toast->line;
  if (markup) {
    g_autofree gchar* escaped =
        g_markup_escape_text(toast->line.c_str(), static_cast<gssize>(toast->line.size()));
    body = escaped;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (toast->handler) {
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Aç");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!toast->app_id.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(toast->app_id.c_str()));
  const char* app_name = g_get_application_name();
  GVariant* parameters =
      g_variant_new("(susssasa{sv}i)", app_name ? app_name : toast->app_id.c_str(), 0u, toast->app_id.c_str(),
                    toast->title.c_str(), body.c_str(), &actions, &hints, -1);
  ++in_flight_;
  g_dbus_connection_call(bus_.get(), kNotifyName, kNotifyPath, kNotifyName, "Notify", parameters,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr,
                         on_notified, new Sending{this, std::move(toast)});
}

void DesktopToasts::on_notified(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Sending> call(static_cast<Sending*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    call->self->answered(std::move(call->toast), Result<guint32>::failure(error_text(
                                                     error, "the notification service did not answer")));
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  call->self->answered(std::move(call->toast), id);
}

void DesktopToasts::answered(std::unique_ptr<Outgoing> toast, Result<guint32> id) {
  if (in_flight_ > 0) --in_flight_;
  if (!id) {
    if (toast->done) toast->done(id.status());
    return;
  }
  if (toast->done) toast->done(Status::success());
  if (!toast->handler) return;
  // The service may have reported a click (or the closing) before its answer was read here.
  Early* before = early(id.value(), false);
  if (before) {
    bool activated = before->activated;
    std::erase_if(early_, [&](const Early& entry) { return entry.id == id.value(); });
    if (activated) {
      offer_token(id.value());
      toast->handler();
    }
    return;
  }
  handlers_[id.value()] = std::move(toast->handler);
}

void DesktopToasts::offer_token(guint32 id) {
  auto found = tokens_.find(id);
  if (found == tokens_.end()) return;
  offer_activation_token(std::move(found->second));
  tokens_.erase(found);
}

// The report kept for the id (made when asked and a Notify is out); old reports are dropped first.
DesktopToasts::Early* DesktopToasts::early(guint32 id, bool make) {
  const gint64 now = g_get_monotonic_time();
  std::erase_if(early_, [now](const Early& entry) { return now - entry.at > kEarlyKeptUs; });
  for (Early& entry : early_)
    if (entry.id == id) return &entry;
  if (!make || in_flight_ == 0) return nullptr;
  if (early_.size() >= kMostEarly) early_.erase(early_.begin());
  early_.push_back(Early{id, false, false, now});
  return &early_.back();
}

void DesktopToasts::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                              GVariant* parameters, gpointer data) {
  auto* self = static_cast<DesktopToasts*>(data);
  if (g_strcmp0(signal, "NameOwnerChanged") == 0) {
    self->markup_.reset();
    ++self->owner_changes_;
    return;
  }
  if (g_strcmp0(signal, "ActivationToken") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    if (!token || !is_activation_token(token)) return;
    if (self->tokens_.size() >= kMostEarly) self->tokens_.erase(self->tokens_.begin());
    self->tokens_[id] = token;
    return;
  }
  if (g_strcmp0(signal, "NotificationClosed") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    self->tokens_.erase(id);
    if (self->handlers_.erase(id) == 0) {
      if (Early* early = self->early(id, true)) early->closed = true;
    }
    return;
  }
  if (g_strcmp0(signal, "ActionInvoked") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
    return;
  guint32 id = 0;
  const char* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  if (g_strcmp0(action, "default") != 0) return;
  auto found = self->handlers_.find(id);
  if (found == self->handlers_.end()) {
    if (Early* early = self->early(id, true); early && !early->closed) early->activated = true;
    return;
  }
  std::function<void()> handler = std::move(found->second);
  self->handlers_.erase(found);
  self->offer_token(id);
  handler();
}

Result<std::unique_ptr<Toast>> DesktopToasts::make(std::string_view app_id) {
  return std::unique_ptr<Toast>(std::make_unique<DesktopToast>(*this, std::string(app_id)));
}

class DesktopShell final : public Shell {
 public:
  Status open_url(const std::string& url) override {
    g_autoptr(GError) error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return Status::success();
    return Status::failure(error_text(error, "no handler for the address"));
  }

  Status reveal_file(const std::filesystem::path& path) override {
    std::error_code missing;
    if (!std::filesystem::exists(path, missing)) {
      if (!missing) missing = std::make_error_code(std::errc::no_such_file_or_directory);
      return Status::failure(missing.message() + ": " + path.string());
    }
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    g_autofree gchar* uri = g_file_get_uri(file);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_autoptr(GVariant) reply = nullptr;
    if (bus) {
      const gchar* uris[] = {uri, nullptr};
      reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1",
                                          "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                                          G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    }
    if (reply) return Status::success();
    std::string shown_error = error_text(error, "no file manager");
    // No file manager answered: open the folder itself.
    g_autoptr(GFile) folder = g_file_new_for_path(path.parent_path().c_str());
    g_autofree gchar* folder_uri = g_file_get_uri(folder);
    Status opened = open_url(folder_uri);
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
