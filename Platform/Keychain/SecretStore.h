// Small secrets kept in the desktop's Secret Service (gnome-keyring, KWallet's bridge),
// addressed by service, account and copy. The one place the program talks to it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace parlix::platform {

// Where one secret lives: every item carries these three attributes under the schema
// kSchemaName, so items of other programs are never matched.
struct SecretItemKey {
  std::string service;
  std::string account;
  std::string copy;  // which of an identifier's copies this is
};

// Whether the Secret Service may ask the user (unlock a locked keyring). Without it a
// locked keyring answers interactionNotAllowed and nothing is shown.
enum class SecretInteraction { notAllowed, allowed };

class SecretStoreError : public std::runtime_error {
 public:
  enum class Kind {
    interactionNotAllowed,  // the keyring is locked and asking the user was not allowed
    cancelled,              // the user dismissed the unlock prompt
    serviceUnavailable,     // no session bus, no Secret Service, or no default keyring
    failed,                 // any other error of the service
  };
  SecretStoreError(Kind kind, const std::string& detail);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Any thread; calls are serialised inside and each is a synchronous D-Bus exchange
// bounded by the bus's own reply time-out. Secrets travel over an encrypted session of
// the Secret Service protocol and are never kept here. Errors are SecretStoreError.
// The methods are virtual so that a test can stand in for the desktop's service.
class SecretStore {
 public:
  static constexpr const char* kSchemaName = "com.tovan.parlix.Credential";

  virtual ~SecretStore() = default;

  // The item's bytes, or nullopt when no item matches.
  virtual std::optional<std::vector<uint8_t>> read(const SecretItemKey& key, SecretInteraction interaction);
  // Creates the item in the default keyring, or replaces the secret of the one that
  // matches; `label` is what keyring managers show.
  virtual void write(const SecretItemKey& key, const std::vector<uint8_t>& secret, std::string_view label,
                     SecretInteraction interaction);
  // Removes every matching item; false when there was none.
  virtual bool remove(const SecretItemKey& key);

 private:
  std::mutex mutex_;
};

}  // namespace parlix::platform
