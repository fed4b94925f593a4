// credentials.h: the credential store on the desktop's secret service (libsecret over the session bus).
#pragma once
#include <string>

#include "platform/services.h"

namespace kelvo::platform::gtk {

// Entries are kept under a schema named after the entry's service (the program's identifier), with the
// service and the user as attributes; the secret is stored as text in the default collection.
class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::string> read(const CredentialEntry& entry) override;
  Status write(const CredentialEntry& entry, std::string_view secret) override;
  Status remove(const CredentialEntry& entry) override;
};

}  // namespace kelvo::platform::gtk
