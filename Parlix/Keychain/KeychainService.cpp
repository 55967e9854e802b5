// The keychain service: three copies per identifier, the save comparison, migration to
// synchronizable copies, and the log lines of every outcome.
#include "Parlix/Keychain/KeychainService.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <typeinfo>

#include <fmt/format.h>

#include "Shared/ASR/EngineType.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/TypeName.h"

namespace parlix {
namespace {

using platform::SecretInteraction;
using platform::SecretStoreError;

constexpr std::string_view kProviderPrefix = "com.tovan.parlix.ai.";
constexpr std::string_view kEnginePrefix = "asr_api_key_";

int32_t statusOf(const SecretStoreError& error) {
  switch (error.kind()) {
    case SecretStoreError::Kind::interactionNotAllowed: return KeychainStatus::interactionNotAllowed;
    case SecretStoreError::Kind::cancelled: return KeychainStatus::userCanceled;
    case SecretStoreError::Kind::serviceUnavailable: return KeychainStatus::notAvailable;
    case SecretStoreError::Kind::failed: return KeychainStatus::internalError;
  }
  return KeychainStatus::internalError;
}

std::string summaryOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const KeychainError& e) {
    if (e.errorCase() == KeychainError::Case::invalidData) return "invalidData";
    return KeychainStatus::description(e.status());
  } catch (const std::exception& e) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                std::free);
    return type_name_detail::unqualified(status == 0 && name ? name.get() : typeid(e).name());
  } catch (...) {
    return "unknown";
  }
}

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

DefaultKeychainService::DefaultKeychainService(asio::any_io_executor executor,
                                               std::shared_ptr<platform::SecretStore> store)
    : queue_(std::move(executor), "com.tovan.parlix.keychain"), store_(std::move(store)) {}

bool DefaultKeychainService::prefersDataProtectionKeychain(const std::string& identifier) {
  if (identifier.rfind(kProviderPrefix, 0) == 0) return false;
  if (identifier.rfind(kEnginePrefix, 0) != 0) return true;
  const auto engine = EngineTypes::resolveIdentifier(std::string_view(identifier).substr(kEnginePrefix.size()));
  if (!engine) return true;
  switch (*engine) {
    case EngineType::deepgram:
    case EngineType::soniox:
    case EngineType::elevenLabs:
    case EngineType::groq:
    case EngineType::openRouter: return false;
    default: return true;
  }
}

// ---- one copy ----

platform::SecretItemKey DefaultKeychainService::itemKey(const std::string& identifier, Copy copy) {
  switch (copy) {
    case Copy::synchronizable: return {kService, identifier, "synchronizable"};
    case Copy::dataProtection: return {kService, identifier, "dataProtection"};
    case Copy::legacy: return {kService, identifier, "legacy"};
  }
  return {kService, identifier, "legacy"};
}

std::optional<KeychainData> DefaultKeychainService::readCopy(const std::string& identifier, Copy copy,
                                                             KeychainAccessMode mode) {
  const platform::SecretItemKey key = itemKey(identifier, copy);
  try {
    return store_->read(key, mode == KeychainAccessMode::userInitiated ? SecretInteraction::allowed
                                                                       : SecretInteraction::notAllowed);
  } catch (const SecretStoreError& e) {
    const int32_t status = statusOf(e);
    const std::string line = fmt::format(
        "[KEYCHAIN] op=read phase=done id={} accessMode={} uiPolicy={} useDP={} status={}",
        identifierFingerprint(identifier), kKeychainAccessModeTable.raw(mode),
        mode == KeychainAccessMode::userInitiated ? "allow" : "fail", boolText(copy != Copy::legacy),
        KeychainStatus::description(status));
    if (status == KeychainStatus::interactionNotAllowed) {
      AppLogger::app().notice(line);
    } else {
      AppLogger::app().warning(line);
    }
    throw KeychainError::retrieveFailed(status, e.what());
  }
}

void DefaultKeychainService::writeCopy(const std::string& identifier, Copy copy, const KeychainData& data,
                                       bool allowInterface) {
  const platform::SecretItemKey key = itemKey(identifier, copy);
  try {
    store_->write(key, data, "Parlix: " + identifier,
                  allowInterface ? SecretInteraction::allowed : SecretInteraction::notAllowed);
  } catch (const SecretStoreError& e) {
    const int32_t status = statusOf(e);
    AppLogger::app().warning(fmt::format("[KEYCHAIN] op=save phase=secitem_add_done id={} status={} useDP={}",
                                         identifierFingerprint(identifier), KeychainStatus::description(status),
                                         boolText(copy != Copy::legacy)));
    throw KeychainError::saveFailed(status, e.what());
  }
}

void DefaultKeychainService::deleteCopy(const std::string& identifier, Copy copy) {
  const platform::SecretItemKey key = itemKey(identifier, copy);
  try {
    store_->remove(key);
  } catch (const SecretStoreError& e) {
    throw KeychainError::deleteFailed(statusOf(e), e.what());
  }
}

// ---- operations ----

awaitable<void> DefaultKeychainService::saveItem(std::string identifier, KeychainData data) {
  return onQueue(queue_, doSave(std::move(identifier), std::move(data)));
}

awaitable<void> DefaultKeychainService::doSave(std::string identifier, KeychainData data) {
  const Copy preferred = prefersDataProtectionKeychain(identifier) ? Copy::dataProtection : Copy::legacy;
  const std::string fp = identifierFingerprint(identifier);
  if (synchronizableEnabled_) {
    std::optional<KeychainData> existing;
    try {
      existing = readCopy(identifier, Copy::synchronizable, KeychainAccessMode::background);
    } catch (const std::exception&) {
      // An unreadable synchronizable copy is simply written again.
    }
    if (existing == data) co_return;
    try {
      writeCopy(identifier, Copy::synchronizable, data);
      for (Copy local : {Copy::dataProtection, Copy::legacy}) {
        try {
          deleteCopy(identifier, local);
        } catch (const std::exception&) {
          // A local copy left behind is still superseded: reads take the synchronizable one first.
        }
      }
      co_return;
    } catch (const std::exception&) {
      AppLogger::app().notice(fmt::format("[KEYCHAIN] op=save phase=sync_fallback id={} status={}", fp,
                                          summaryOf(std::current_exception())));
    }
  } else {
    try {
      deleteCopy(identifier, Copy::synchronizable);
    } catch (const std::exception&) {
      // Left for the next save; reads still find the new local copy's value second.
    }
  }

  std::optional<KeychainData> existing;
  bool compared = false;
  try {
    existing = readCopy(identifier, preferred, KeychainAccessMode::background);
    compared = true;
  } catch (const std::exception& e) {
    if (KeychainError::isReauthenticationRequired(e)) {
      AppLogger::app().notice(fmt::format(
          "[KEYCHAIN] op=save phase=compare_reauth_required id={} accessMode=background uiPolicy=fail useDP={}", fp,
          boolText(preferred == Copy::dataProtection)));
      existing = readCopy(identifier, preferred, KeychainAccessMode::userInitiated);
      compared = true;
    }
  }
  if (compared && existing == data) co_return;
  writeCopy(identifier, preferred, data);
}

awaitable<std::optional<KeychainData>> DefaultKeychainService::retrieveItem(std::string identifier,
                                                                           KeychainAccessMode mode) {
  return onQueue(queue_, doRetrieve(std::move(identifier), mode));
}

awaitable<std::optional<KeychainData>> DefaultKeychainService::doRetrieve(std::string identifier,
                                                                         KeychainAccessMode mode) {
  try {
    if (auto bytes = readCopy(identifier, Copy::synchronizable, mode)) co_return bytes;
  } catch (const std::exception&) {
    // A failing synchronizable copy must not hide a local one.
  }
  const bool dp = prefersDataProtectionKeychain(identifier);
  const Copy preferred = dp ? Copy::dataProtection : Copy::legacy;
  const Copy other = dp ? Copy::legacy : Copy::dataProtection;
  if (auto bytes = readCopy(identifier, preferred, mode)) co_return bytes;
  if (auto bytes = readCopy(identifier, other, mode)) {
    AppLogger::app().notice(fmt::format("[KEYCHAIN] op=read phase=legacy_no_migration id={} accessMode={} uiPolicy={} useDP={}",
                                        identifierFingerprint(identifier), kKeychainAccessModeTable.raw(mode),
                                        mode == KeychainAccessMode::userInitiated ? "allow" : "fail", boolText(dp)));
    co_return bytes;
  }
  co_return std::nullopt;
}

awaitable<void> DefaultKeychainService::deleteItem(std::string identifier) {
  return onQueue(queue_, doDelete(std::move(identifier)));
}

awaitable<void> DefaultKeychainService::doDelete(std::string identifier) {
  try {
    deleteCopy(identifier, Copy::synchronizable);
  } catch (const std::exception&) {
    // The local copies are what the user's delete must reach; they follow.
  }
  deleteCopy(identifier, Copy::dataProtection);
  deleteCopy(identifier, Copy::legacy);
  co_return;
}

awaitable<void> DefaultKeychainService::setSynchronizableEnabled(bool enabled) {
  return onQueue(queue_, doSetSynchronizableEnabled(enabled));
}

awaitable<void> DefaultKeychainService::doSetSynchronizableEnabled(bool enabled) {
  synchronizableEnabled_ = enabled;
  co_return;
}

awaitable<void> DefaultKeychainService::saveSynchronizableItem(std::string identifier, KeychainData data) {
  return onQueue(queue_, doSaveSynchronizable(std::move(identifier), std::move(data)));
}

awaitable<void> DefaultKeychainService::doSaveSynchronizable(std::string identifier, KeychainData data) {
  writeCopy(identifier, Copy::synchronizable, data);
  if (readCopy(identifier, Copy::synchronizable, KeychainAccessMode::background) != data) {
    throw KeychainError::saveFailed(KeychainStatus::ioError, "the written item did not read back");
  }
  co_return;
}

awaitable<void> DefaultKeychainService::migrateToSynchronizable(std::vector<std::string> identifiers) {
  return onQueue(queue_, doMigrate(std::move(identifiers)));
}

awaitable<void> DefaultKeychainService::doMigrate(std::vector<std::string> identifiers) {
  if (!synchronizableEnabled_) co_return;
  std::set<std::string> seen;
  for (const auto& identifier : identifiers) {
    if (!seen.insert(identifier).second) continue;
    const std::string fp = identifierFingerprint(identifier);
    try {
      if (readCopy(identifier, Copy::synchronizable, KeychainAccessMode::background)) continue;
      const bool dp = prefersDataProtectionKeychain(identifier);
      auto local = readCopy(identifier, dp ? Copy::dataProtection : Copy::legacy, KeychainAccessMode::background);
      if (!local) local = readCopy(identifier, dp ? Copy::legacy : Copy::dataProtection, KeychainAccessMode::background);
      if (!local) continue;
      writeCopy(identifier, Copy::synchronizable, *local);
      if (readCopy(identifier, Copy::synchronizable, KeychainAccessMode::background) == local) {
        for (Copy copy : {Copy::dataProtection, Copy::legacy}) {
          try {
            deleteCopy(identifier, copy);
          } catch (const std::exception&) {
            // The synchronizable copy is read first, so a local one left behind is harmless.
          }
        }
        AppLogger::app().info(fmt::format("[KEYCHAIN] op=migrate_sync phase=done id={}", fp));
      } else {
        AppLogger::app().warning(fmt::format("[KEYCHAIN] op=migrate_sync phase=verify_failed id={}", fp));
      }
    } catch (const std::exception&) {
      AppLogger::app().notice(fmt::format("[KEYCHAIN] op=migrate_sync phase=skipped id={} status={}", fp,
                                          summaryOf(std::current_exception())));
    }
  }
}

std::optional<KeychainData> DefaultKeychainService::findCopies(const std::string& identifier) {
  const bool dp = prefersDataProtectionKeychain(identifier);
  for (Copy copy : {Copy::synchronizable, dp ? Copy::dataProtection : Copy::legacy,
                    dp ? Copy::legacy : Copy::dataProtection}) {
    if (auto bytes = readCopy(identifier, copy, KeychainAccessMode::background)) return bytes;
  }
  return std::nullopt;
}

awaitable<std::optional<KeychainData>> DefaultKeychainService::findItem(std::string identifier) {
  return onQueue(queue_, doFind(std::move(identifier)));
}

awaitable<std::optional<KeychainData>> DefaultKeychainService::doFind(std::string identifier) {
  co_return findCopies(identifier);
}

awaitable<KeychainData> DefaultKeychainService::findOrAddSynchronizableItem(std::string identifier, KeychainData data) {
  return onQueue(queue_, doFindOrAdd(std::move(identifier), std::move(data)));
}

awaitable<KeychainData> DefaultKeychainService::doFindOrAdd(std::string identifier, KeychainData data) {
  if (auto existing = findCopies(identifier)) co_return *existing;
  writeCopy(identifier, Copy::synchronizable, data, false);
  auto readBack = readCopy(identifier, Copy::synchronizable, KeychainAccessMode::background);
  if (readBack != data) throw KeychainError::saveFailed(KeychainStatus::ioError, "the created item did not read back");
  co_return data;
}

}  // namespace parlix
