// The app's only access to the keychain stand-in: small secrets (API keys, the
// settings-sync key) as items of one service, each identifier with up to three copies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Parlix/Keychain/KeychainError.h"
#include "Platform/Keychain/SecretStore.h"
#include "Shared/Foundation/SerialQueue.h"

namespace parlix {

using KeychainData = std::vector<uint8_t>;

// The role through which the app stores and reads keychain items.
class KeychainServicing {
 public:
  virtual ~KeychainServicing() = default;
  virtual awaitable<void> saveItem(std::string identifier, KeychainData data) = 0;
  // Absent when no copy exists.
  virtual awaitable<std::optional<KeychainData>> retrieveItem(std::string identifier, KeychainAccessMode mode) = 0;
  virtual awaitable<void> deleteItem(std::string identifier) = 0;
  // A read that never shows keychain interface.
  awaitable<std::optional<KeychainData>> retrieveItem(std::string identifier) {
    return retrieveItem(std::move(identifier), KeychainAccessMode::background);
  }
};

// Lives on its queue. Public methods: any thread. Every call runs to its end before the
// next starts and goes to the Secret Service (nothing is cached); secrets never appear in
// a log line, identifiers only as fingerprints.
//
// An identifier can have three copies, told apart by the items' "copy" attribute:
// "synchronizable" (the copy settings sync shares), "dataProtection" and "legacy" (the
// two local copies; which one an identifier prefers depends on the identifier). Reads
// consult them in that order; saves write one copy and remove the ones it supersedes.
class DefaultKeychainService final : public KeychainServicing {
 public:
  static constexpr const char* kService = "com.tovan.parlix";

  DefaultKeychainService(asio::any_io_executor executor, std::shared_ptr<platform::SecretStore> store);

  awaitable<void> saveItem(std::string identifier, KeychainData data) override;
  awaitable<std::optional<KeychainData>> retrieveItem(std::string identifier, KeychainAccessMode mode) override;
  awaitable<void> deleteItem(std::string identifier) override;
  using KeychainServicing::retrieveItem;

  // Settings sync switches it; while on, saves go to the synchronizable copy.
  awaitable<void> setSynchronizableEnabled(bool enabled);
  // Writes only the synchronizable copy and checks it reads back the same.
  awaitable<void> saveSynchronizableItem(std::string identifier, KeychainData data);
  // Copies local items into synchronizable copies (when switched on); never throws.
  awaitable<void> migrateToSynchronizable(std::vector<std::string> identifiers);
  // The first existing copy, read without interface.
  awaitable<std::optional<KeychainData>> findItem(std::string identifier);
  // The existing item, or a new synchronizable one holding `data`.
  awaitable<KeychainData> findOrAddSynchronizableItem(std::string identifier, KeychainData data);

  // Whether the identifier's preferred local copy is the data-protection one. Any thread.
  static bool prefersDataProtectionKeychain(const std::string& identifier);

 private:
  enum class Copy { synchronizable, dataProtection, legacy };

  awaitable<void> doSetSynchronizableEnabled(bool enabled);
  awaitable<void> doSave(std::string identifier, KeychainData data);
  awaitable<std::optional<KeychainData>> doRetrieve(std::string identifier, KeychainAccessMode mode);
  awaitable<void> doDelete(std::string identifier);
  awaitable<void> doSaveSynchronizable(std::string identifier, KeychainData data);
  awaitable<void> doMigrate(std::vector<std::string> identifiers);
  awaitable<std::optional<KeychainData>> doFind(std::string identifier);
  awaitable<KeychainData> doFindOrAdd(std::string identifier, KeychainData data);

  static platform::SecretItemKey itemKey(const std::string& identifier, Copy copy);
  // On queue. Each throws the KeychainError of its operation.
  std::optional<KeychainData> readCopy(const std::string& identifier, Copy copy, KeychainAccessMode mode);
  void writeCopy(const std::string& identifier, Copy copy, const KeychainData& data, bool allowInterface = true);
  void deleteCopy(const std::string& identifier, Copy copy);
  std::optional<KeychainData> findCopies(const std::string& identifier);

  SerialQueue queue_;
  std::shared_ptr<platform::SecretStore> store_;
  bool synchronizableEnabled_ = false;
};

}  // namespace parlix
