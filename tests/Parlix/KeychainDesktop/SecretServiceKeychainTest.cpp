// Keys saved, looked up and deleted through the desktop's Secret Service, the copies as
// other keyring clients see them, and a locked keyring.
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include "Parlix/Keychain/KeychainService.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using test::runSync;

KeychainData bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The copies of an identifier that the keyring holds, looked up as any client would.
std::vector<std::string> copiesInKeyring(const std::string& account) {
  GError* error = nullptr;
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("com.tovan.parlix"));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  std::vector<std::string> copies;
  for (GList* it = items; it; it = it->next) {
    GHashTable* found = secret_item_get_attributes(static_cast<SecretItem*>(it->data));
    const auto* copy = static_cast<const char*>(g_hash_table_lookup(found, "copy"));
    const auto* schema = static_cast<const char*>(g_hash_table_lookup(found, "xdg:schema"));
    EXPECT_STREQ(schema, platform::SecretStore::kSchemaName);
    copies.emplace_back(copy ? copy : "");
    g_hash_table_unref(found);
  }
  g_list_free_full(items, g_object_unref);
  if (error) g_error_free(error);
  std::sort(copies.begin(), copies.end());
  return copies;
}

void lockDefaultKeyring() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_TRUE(service) << (error ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection) << (error ? error->message : "");
  GList one = {collection, nullptr, nullptr};
  ASSERT_GE(secret_service_lock_sync(service, &one, nullptr, nullptr, &error), 1) << (error ? error->message : "");
  g_object_unref(collection);
  g_object_unref(service);
}

class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PARLIX_DESKTOP_SESSION"), nullptr) << "runs inside scripts/desktop-session";
  }
  asio::io_context io_;
  DefaultKeychainService keychain_{io_.get_executor(), std::make_shared<platform::SecretStore>()};
};

TEST_F(SecretServiceKeychainTest, SavesLooksUpInBothModesAndDeletes) {
  const std::string id = "com.tovan.parlix.ai.openAI";
  const KeychainData secret = bytes("sk-ü-✓ \x01\x02 binary");
  runSync(io_, keychain_.saveItem(id, secret));
  EXPECT_EQ(copiesInKeyring(id), std::vector<std::string>{"legacy"});
  EXPECT_EQ(runSync(io_, keychain_.retrieveItem(id, KeychainAccessMode::background)), secret);
  EXPECT_EQ(runSync(io_, keychain_.retrieveItem(id, KeychainAccessMode::userInitiated)), secret);

  runSync(io_, keychain_.saveItem(id, bytes("sk-2")));
  EXPECT_EQ(copiesInKeyring(id), std::vector<std::string>{"legacy"});  // replaced, not added
  EXPECT_EQ(runSync(io_, keychain_.retrieveItem(id)), bytes("sk-2"));

  runSync(io_, keychain_.deleteItem(id));
  EXPECT_TRUE(copiesInKeyring(id).empty());
  EXPECT_EQ(runSync(io_, keychain_.retrieveItem(id)), std::nullopt);
  runSync(io_, keychain_.deleteItem(id));  // nothing left: still fine
}

TEST_F(SecretServiceKeychainTest, MigratesLocalCopiesToSynchronizableOnes) {
  const std::string id = "asr_api_key_default";
  runSync(io_, keychain_.saveItem(id, bytes("local")));
  EXPECT_EQ(copiesInKeyring(id), std::vector<std::string>{"dataProtection"});
  runSync(io_, keychain_.setSynchronizableEnabled(true));
  runSync(io_, keychain_.migrateToSynchronizable({id}));
  EXPECT_EQ(copiesInKeyring(id), std::vector<std::string>{"synchronizable"});
  EXPECT_EQ(runSync(io_, keychain_.retrieveItem(id)), bytes("local"));

  // Switched off again, the next save moves the key back into a local copy.
  runSync(io_, keychain_.setSynchronizableEnabled(false));
  runSync(io_, keychain_.saveItem(id, bytes("local-again")));
  EXPECT_EQ(copiesInKeyring(id), std::vector<std::string>{"dataProtection"});
}

TEST_F(SecretServiceKeychainTest, ALockedKeyringFailsBackgroundReadsWithoutAsking) {
  const std::string id = "asr_api_key_deepgram";
  runSync(io_, keychain_.saveItem(id, bytes("dg")));
  lockDefaultKeyring();
  try {
    runSync(io_, keychain_.retrieveItem(id, KeychainAccessMode::background));
    FAIL() << "expected an error";
  } catch (const KeychainError& e) {
    EXPECT_EQ(e.status(), KeychainStatus::interactionNotAllowed);
    EXPECT_TRUE(KeychainError::isReauthenticationRequired(e));
  }
}

}  // namespace
}  // namespace parlix
