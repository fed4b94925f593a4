// credentials.cpp: the credential store on the desktop's secret service.
#include "platform/gtk/credentials.h"

#include <libsecret/secret.h>

#include "platform/gtk/owned.h"

namespace kelvo::platform::gtk {
namespace {

// schema.name points into the caller's string, so that string must outlive the schema; each caller
// passes entry.service, which lives through the call. Items are matched on the "service" and
// "user" attributes, and the entry with a null name ends the attribute list.
SecretSchema make_schema(const std::string& name) {
  SecretSchema schema{};
  schema.name = name.c_str();
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

// Used when libsecret gave no GError or one with no message, so a failure always carries text.
std::string error_text(const GError* error, const char* fallback) {
  return error && error->message ? error->message : fallback;
}

}  // namespace

// The lookup blocks until the service answers; an error is a failure, and a null secret without
// one means no matching item.
Result<std::string> SecretServiceStore::read(const CredentialEntry& entry) {
  SecretSchema schema = make_schema(entry.service);
  g_autoptr(GError) error = nullptr;
  // The secret's memory is wiped when it is given back.
  Owned<gchar, secret_password_free> secret(secret_password_lookup_sync(
      &schema, nullptr, &error, "service", entry.service.c_str(), "user", entry.user.c_str(), nullptr));
  if (error) return Result<std::string>::failure(error_text(error, "secret service failed"));
  if (!secret) return Result<std::string>::failure("no entry in the secret service");
  return std::string(secret.get());
}

Status SecretServiceStore::write(const CredentialEntry& entry, std::string_view secret) {
  SecretSchema schema = make_schema(entry.service);
  // Copied so the library gets a NUL-terminated string; a string_view need not end in one.
  std::string value(secret);
  g_autoptr(GError) error = nullptr;
  gboolean stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, entry.label.c_str(),
                                               value.c_str(), nullptr, &error, "service",
                                               entry.service.c_str(), "user", entry.user.c_str(), nullptr);
  if (!stored || error)
    return Status::failure(error_text(error, "the secret service did not store the entry"));
  return Status::success();
}

Status SecretServiceStore::remove(const CredentialEntry& entry) {
  SecretSchema schema = make_schema(entry.service);
  g_autoptr(GError) error = nullptr;
  // The clear returns false when no item matched, so removing an entry twice fails the second
  // time.
  gboolean removed = secret_password_clear_sync(&schema, nullptr, &error, "service", entry.service.c_str(),
                                                "user", entry.user.c_str(), nullptr);
  if (error) return Status::failure(error_text(error, "secret service failed"));
  if (!removed) return Status::failure("no entry in the secret service");
  return Status::success();
}

}  // namespace kelvo::platform::gtk
