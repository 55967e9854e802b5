// The keychain service's copies: what a save compares and writes, where reads look,
// deletion, migration to synchronizable copies, and errors.
#include "Parlix/Keychain/KeychainService.h"

#include <gtest/gtest.h>

#include "tests/Parlix/Keychain/FakeSecretStore.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using test::FakeSecretStore;
using test::runSync;
using Kind = platform::SecretStoreError::Kind;

const std::string kProviderKey = "com.tovan.parlix.ai.anthropic";  // prefers the legacy copy
const std::string kDefaultKey = "asr_api_key_default";              // prefers the data-protection copy

class KeychainServiceTest : public ::testing::Test {
 protected:
  std::optional<KeychainData> retrieve(const std::string& id,
                                       KeychainAccessMode mode = KeychainAccessMode::background) {
    return runSync(io_, keychain_.retrieveItem(id, mode));
  }
  void save(const std::string& id, std::string_view value) {
    runSync(io_, keychain_.saveItem(id, FakeSecretStore::bytes(value)));
  }

  std::shared_ptr<test::LogRecorder> log_ = test::LogRecorder::install();
  asio::io_context io_;
  std::shared_ptr<FakeSecretStore> store_ = std::make_shared<FakeSecretStore>();
  DefaultKeychainService keychain_{io_.get_executor(), store_};
};

TEST_F(KeychainServiceTest, PreferredLocalCopyDependsOnTheIdentifier) {
  const struct {
    const char* identifier;
    bool dataProtection;
  } kCases[] = {
      {"com.tovan.parlix.ai.anthropic", false}, {"asr_api_key_deepgram", false},
      {"asr_api_key_openRouter", false},        {"asr_api_key_default", true},
      {"asr_api_key_parlix_cloud", true},       {"asr_api_key_whatever", true},
      {"settings.sync.key", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(DefaultKeychainService::prefersDataProtectionKeychain(c.identifier), c.dataProtection);
  }
}

TEST_F(KeychainServiceTest, SavingTheStoredBytesAgainWritesNothing) {
  save(kProviderKey, "sk-1");
  EXPECT_TRUE(store_->has(kProviderKey, "legacy"));
  EXPECT_EQ(store_->writes, 1);
  save(kProviderKey, "sk-1");
  EXPECT_EQ(store_->writes, 1);
  save(kProviderKey, "sk-2");
  EXPECT_EQ(store_->writes, 2);
  EXPECT_EQ(retrieve(kProviderKey), FakeSecretStore::bytes("sk-2"));
}

TEST_F(KeychainServiceTest, ASaveWithSynchronisationOffRemovesTheSynchronizableCopy) {
  store_->items[{kDefaultKey, "synchronizable"}] = FakeSecretStore::bytes("old");
  store_->items[{kDefaultKey, "dataProtection"}] = FakeSecretStore::bytes("new");
  save(kDefaultKey, "new");
  EXPECT_FALSE(store_->has(kDefaultKey, "synchronizable"));
  EXPECT_EQ(store_->writes, 0);  // the local copy already held the bytes
}

TEST_F(KeychainServiceTest, AFailingSynchronizableWriteFallsBackToTheLocalCopy) {
  runSync(io_, keychain_.setSynchronizableEnabled(true));
  store_->failures[{"write", "synchronizable"}] = Kind::failed;
  save(kDefaultKey, "k");
  EXPECT_TRUE(store_->has(kDefaultKey, "dataProtection"));
  EXPECT_EQ(log_->count("[KEYCHAIN] op=save phase=sync_fallback id=" + identifierFingerprint(kDefaultKey)), 1u);

  store_->failures.clear();
  save(kDefaultKey, "k2");
  EXPECT_TRUE(store_->has(kDefaultKey, "synchronizable"));
  EXPECT_FALSE(store_->has(kDefaultKey, "dataProtection"));  // superseded local copies go
}

TEST_F(KeychainServiceTest, ASaveComparesAgainWithInterfaceWhenTheKeyringIsLocked) {
  store_->items[{kProviderKey, "legacy"}] = FakeSecretStore::bytes("same");
  store_->locked = {"legacy"};
  save(kProviderKey, "same");
  EXPECT_EQ(store_->writes, 0);
  EXPECT_EQ(log_->count("phase=compare_reauth_required"), 1u);
}

TEST_F(KeychainServiceTest, ReadsFindTheOtherLocationAndIgnoreAFailingSynchronizableCopy) {
  store_->items[{kProviderKey, "dataProtection"}] = FakeSecretStore::bytes("elsewhere");
  store_->failures[{"read", "synchronizable"}] = Kind::failed;
  EXPECT_EQ(retrieve(kProviderKey), FakeSecretStore::bytes("elsewhere"));
  EXPECT_TRUE(store_->has(kProviderKey, "dataProtection"));  // not moved
  EXPECT_EQ(log_->count("[KEYCHAIN] op=read phase=legacy_no_migration id="), 1u);
  EXPECT_EQ(store_->reads, (std::vector<std::string>{"synchronizable", "legacy", "dataProtection"}));
  EXPECT_EQ(retrieve("absent"), std::nullopt);
}

TEST_F(KeychainServiceTest, ABackgroundReadOfALockedKeyringNeedsReauthentication) {
  store_->items[{kDefaultKey, "dataProtection"}] = FakeSecretStore::bytes("k");
  store_->locked = {"dataProtection"};
  try {
    retrieve(kDefaultKey);
    FAIL() << "expected an error";
  } catch (const KeychainError& e) {
    EXPECT_EQ(e.errorCase(), KeychainError::Case::retrieveFailed);
    EXPECT_EQ(e.status(), KeychainStatus::interactionNotAllowed);
    EXPECT_TRUE(KeychainError::isReauthenticationRequired(e));
  }
  EXPECT_EQ(log_->count("status=interactionNotAllowed"), 1u);
  EXPECT_EQ(retrieve(kDefaultKey, KeychainAccessMode::userInitiated), FakeSecretStore::bytes("k"));
}

TEST_F(KeychainServiceTest, ReauthenticationIsOnlyForInteractionNotAllowed) {
  EXPECT_TRUE(KeychainError::isReauthenticationRequired(
      std::make_exception_ptr(KeychainError::retrieveFailed(KeychainStatus::interactionNotAllowed))));
  EXPECT_FALSE(KeychainError::isReauthenticationRequired(std::make_exception_ptr(KeychainError::invalidData())));
  EXPECT_FALSE(KeychainError::isReauthenticationRequired(
      std::make_exception_ptr(KeychainError::saveFailed(KeychainStatus::duplicateItem))));
  EXPECT_EQ(KeychainStatus::description(-25293), "authFailed");
  EXPECT_EQ(KeychainStatus::description(-5), "osStatus(-5)");
}

TEST_F(KeychainServiceTest, DeletingRemovesEveryCopyAndSucceedsWithoutOne) {
  runSync(io_, keychain_.deleteItem("nothing-here"));
  for (const char* copy : {"synchronizable", "dataProtection", "legacy"}) {
    store_->items[{kDefaultKey, copy}] = FakeSecretStore::bytes("k");
  }
  runSync(io_, keychain_.deleteItem(kDefaultKey));
  EXPECT_TRUE(store_->items.empty());
  store_->items[{kDefaultKey, "legacy"}] = FakeSecretStore::bytes("k");
  store_->failures[{"remove", "dataProtection"}] = Kind::failed;
  EXPECT_THROW(runSync(io_, keychain_.deleteItem(kDefaultKey)), KeychainError);
}

TEST_F(KeychainServiceTest, MigrationCopiesLocalItemsOnlyWhenSwitchedOnAndVerified) {
  store_->items[{kProviderKey, "legacy"}] = FakeSecretStore::bytes("p");
  store_->items[{kDefaultKey, "dataProtection"}] = FakeSecretStore::bytes("d");
  store_->items[{"asr_api_key_groq", "synchronizable"}] = FakeSecretStore::bytes("already");
  runSync(io_, keychain_.migrateToSynchronizable({kProviderKey}));
  EXPECT_FALSE(store_->has(kProviderKey, "synchronizable"));

  runSync(io_, keychain_.setSynchronizableEnabled(true));
  runSync(io_, keychain_.migrateToSynchronizable({kProviderKey, kProviderKey, "asr_api_key_groq"}));
  EXPECT_EQ((store_->items[{kProviderKey, "synchronizable"}]), FakeSecretStore::bytes("p"));
  EXPECT_FALSE(store_->has(kProviderKey, "legacy"));
  EXPECT_EQ(log_->count("[KEYCHAIN] op=migrate_sync phase=done id="), 1u);

  store_->readBackCorrupted = true;
  runSync(io_, keychain_.migrateToSynchronizable({kDefaultKey}));
  EXPECT_TRUE(store_->has(kDefaultKey, "dataProtection"));
  EXPECT_EQ(log_->count("phase=verify_failed"), 1u);
}

TEST_F(KeychainServiceTest, SynchronizableSavesAreVerified) {
  store_->readBackCorrupted = true;
  try {
    runSync(io_, keychain_.saveSynchronizableItem("settings.sync.key", FakeSecretStore::bytes("x")));
    FAIL() << "expected an error";
  } catch (const KeychainError& e) {
    EXPECT_EQ(e.status(), KeychainStatus::ioError);
  }
  store_->readBackCorrupted = false;
  EXPECT_EQ(runSync(io_, keychain_.findOrAddSynchronizableItem("sync", FakeSecretStore::bytes("first"))),
            FakeSecretStore::bytes("first"));
  EXPECT_EQ(runSync(io_, keychain_.findOrAddSynchronizableItem("sync", FakeSecretStore::bytes("second"))),
            FakeSecretStore::bytes("first"));
}

TEST(KeychainNoServiceTest, WithoutASecretServiceEveryCallFailsClearly) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/parlix-bus", 1);
  ::unsetenv("DISPLAY");
  asio::io_context io;
  DefaultKeychainService keychain(io.get_executor(), std::make_shared<platform::SecretStore>());
  try {
    runSync(io, keychain.saveItem(kDefaultKey, FakeSecretStore::bytes("k")));
    FAIL() << "expected an error";
  } catch (const KeychainError& e) {
    EXPECT_EQ(e.status(), KeychainStatus::notAvailable);
    EXPECT_NE(std::string(e.what()).find("Secret Service"), std::string::npos) << e.what();
  }
  EXPECT_THROW(runSync(io, keychain.retrieveItem(kDefaultKey)), KeychainError);
}

TEST(KeychainFingerprintTest, IsTheFnv1a64OfTheIdentifier) {
  EXPECT_EQ(identifierFingerprint(""), "fnv1a64:cbf29ce484222325");
  EXPECT_EQ(identifierFingerprint("a"), "fnv1a64:af63dc4c8601ec8c");
}

}  // namespace
}  // namespace parlix
