// gtk/package_installer.cpp: one package install through PackageKit on the system bus: a transaction,
// its InstallFiles call, then its ErrorCode and Finished signals, heard on a main context of the
// calling thread's own.
#include "platform/gtk/package_installer.h"

#include <gio/gio.h>

#include <string>

#include "platform/gtk/download_folder.h"
#include "platform/gtk/own_context.h"
#include "platform/gtk/owned.h"

namespace kelvo::platform::gtk {
namespace {

constexpr const char* kName = "org.freedesktop.PackageKit";
constexpr const char* kPath = "/org/freedesktop/PackageKit";
constexpr const char* kInterface = "org.freedesktop.PackageKit";
constexpr const char* kTransaction = "org.freedesktop.PackageKit.Transaction";
constexpr guint32 kExitSuccess = 1;
// The transaction's error codes that say why a package was not installed.
constexpr guint32 kErrorDependencies = 13;   // "dep-resolution-failed"
constexpr guint32 kErrorNotAuthorized = 48;  // "not-authorized": the system refused the authorization
// How often the wait asks whether to stop.
constexpr guint kStopPollMs = 200;

using Outcome = PackageInstall::Outcome;

PackageInstall outcome(Outcome kind, std::string detail) {
  return PackageInstall{kind, std::move(detail)};
}

std::string error_text(GError* error) {
  if (!error) return "unknown error";
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

// Errors that say nobody serves the name, or that nothing answered the call in time.
bool nobody_answers(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_FAILED);
}

// What the transaction's signals said so far.
struct Heard {
  bool finished = false;
  guint32 exit = 0;
  bool gone = false;  // the transaction or the installer went away before it finished
  std::string error;
  guint32 code = 0;  // the last error code, when error is set
};

void on_transaction_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                           GVariant* parameters, gpointer data) {
  auto* heard = static_cast<Heard*>(data);
  const std::string_view name = member;
  if (name == "ErrorCode" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 code = 0;
    const gchar* details = nullptr;
    g_variant_get(parameters, "(u&s)", &code, &details);
    heard->error = std::string(details ? details : "") + " (code " + std::to_string(code) + ")";
    heard->code = code;
  } else if (name == "Finished" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 runtime = 0;
    g_variant_get(parameters, "(uu)", &heard->exit, &runtime);
    heard->finished = true;
  } else if (name == "Destroy" && !heard->finished) {
    heard->gone = true;
  }
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer data) {
  const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (new_owner && *new_owner == '\0') static_cast<Heard*>(data)->gone = true;
}

gboolean wake(gpointer) {
  return G_SOURCE_CONTINUE;
}

// The signal subscriptions of one wait, dropped with it.
struct Subscriptions {
  GDBusConnection* bus;
  guint ids[2] = {0, 0};
  ~Subscriptions() {
    for (guint id : ids)
      if (id) g_dbus_connection_signal_unsubscribe(bus, id);
  }
};

GVariant* call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
               const char* method, GVariant* parameters, const GVariantType* reply, GError** error) {
  return g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters, reply,
                                     G_DBUS_CALL_FLAGS_NONE, kPackageKitCallTimeoutMs, nullptr, error);
}

class PackageKitInstaller final : public PackageInstaller {
 public:
  PackageInstall install(const std::filesystem::path& package, const std::function<bool()>& stop) override {
    // What the signals write outlives the context, whose last queued callbacks run when it is given back.
    Heard heard;
    OwnContext own;
    // A connection of this install's own: the shared one would end the whole program if the system bus
    // closed it.
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!address) return outcome(Outcome::NoInstaller, "no system bus: " + error_text(error));
    g_autoptr(GDBusConnection) bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) return outcome(Outcome::NoInstaller, "no system bus: " + error_text(error));
    PackageInstall result = run(bus, package, stop, heard);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    return result;
  }

  std::filesystem::path keep_folder() override { return download_folder(); }

 private:
  static PackageInstall run(GDBusConnection* bus, const std::filesystem::path& package,
                            const std::function<bool()>& stop, Heard& heard) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) created =
        call(bus, kName, kPath, kInterface, "CreateTransaction", nullptr, G_VARIANT_TYPE("(o)"), &error);
    if (!created) {
      const Outcome kind = nobody_answers(error) ? Outcome::NoInstaller : Outcome::Failed;
      return outcome(kind, error_text(error));
    }
    const gchar* transaction = nullptr;
    g_variant_get(created, "(&o)", &transaction);

    // The signals are taken only from the installer that made the transaction.
    g_autoptr(GVariant) owner =
        call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
             g_variant_new("(s)", kName), G_VARIANT_TYPE("(s)"), &error);
    if (!owner) return outcome(Outcome::NoInstaller, error_text(error));
    const gchar* unique = nullptr;
    g_variant_get(owner, "(&s)", &unique);

    Subscriptions subscriptions{bus};
    subscriptions.ids[0] =
        g_dbus_connection_signal_subscribe(bus, unique, kTransaction, nullptr, transaction, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_transaction_signal, &heard, nullptr);
    subscriptions.ids[1] = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        kName, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &heard, nullptr);

    // An install the person started: the system may ask them for authorization.
    const gchar* hints[] = {"interactive=true", nullptr};
    g_autoptr(GVariant) hinted = call(bus, unique, transaction, kTransaction, "SetHints",
                                      g_variant_new("(^as)", hints), nullptr, nullptr);
    // No transaction flag: the package comes from outside the system's repositories (its own signature
    // has been checked), and the system decides whether the person may install such a package.
    const gchar* files[] = {package.c_str(), nullptr};
    g_autoptr(GVariant) started = call(bus, unique, transaction, kTransaction, "InstallFiles",
                                       g_variant_new("(t^as)", guint64{0}, files), nullptr, &error);
    if (!started) return outcome(Outcome::Failed, error_text(error));

    GMainContext* context = g_main_context_get_thread_default();
    Owned<GSource, detach> ticks(g_timeout_source_new(kStopPollMs));
    g_source_set_callback(ticks.get(), wake, nullptr, nullptr);
    g_source_attach(ticks.get(), context);
    while (!heard.finished && !heard.gone) {
      if (stop && stop())
        return outcome(Outcome::Failed, "the program stopped waiting for the package installer");
      g_main_context_iteration(context, TRUE);
    }
    if (heard.finished && heard.exit == kExitSuccess) return outcome(Outcome::Installed, "");
    if (!heard.error.empty()) {
      const Outcome kind = heard.code == kErrorNotAuthorized  ? Outcome::NotAuthorized
                           : heard.code == kErrorDependencies ? Outcome::Unresolvable
                                                              : Outcome::Failed;
      return outcome(kind, heard.error);
    }
    if (heard.gone) return outcome(Outcome::Failed, "the package installer went away before it finished");
    return outcome(Outcome::Failed, "the package installer finished with exit " + std::to_string(heard.exit));
  }
};

}  // namespace

std::unique_ptr<PackageInstaller> make_package_installer() {
  return std::make_unique<PackageKitInstaller>();
}

}  // namespace kelvo::platform::gtk
