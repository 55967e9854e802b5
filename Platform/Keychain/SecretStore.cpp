// SecretStore on libsecret: explicit search and unlock so that a background read never
// prompts, and binary secrets stored as they are.
#include "Platform/Keychain/SecretStore.h"

#include <libsecret/secret.h>

#include <memory>

namespace parlix::platform {
namespace {

const SecretSchema kSchema = {
    SecretStore::kSchemaName,
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"copy", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct HashTableUnref {
  void operator()(GHashTable* t) const {
    if (t) g_hash_table_unref(t);
  }
};

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

struct ValueUnref {
  void operator()(SecretValue* v) const {
    if (v) secret_value_unref(v);
  }
};

// Takes ownership of a GError and turns it into our error.
[[noreturn]] void throwFrom(GError* error, const char* what) {
  std::string detail = std::string(what) + ": " + (error ? error->message : "unknown error");
  SecretStoreError::Kind kind = SecretStoreError::Kind::failed;
  if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)) {
    // No bus, nothing that provides the service, or no reply: the service is not there.
    kind = SecretStoreError::Kind::serviceUnavailable;
  }
  if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
    kind = SecretStoreError::Kind::serviceUnavailable;
  }
  if (error) g_error_free(error);
  throw SecretStoreError(kind, detail);
}

std::unique_ptr<GHashTable, HashTableUnref> attributesOf(const SecretItemKey& key) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(table, const_cast<char*>("service"), g_strdup(key.service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("account"), g_strdup(key.account.c_str()));
  g_hash_table_insert(table, const_cast<char*>("copy"), g_strdup(key.copy.c_str()));
  return std::unique_ptr<GHashTable, HashTableUnref>(table);
}

GPtr<SecretService> connect() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) throwFrom(error, "cannot reach the Secret Service");
  return GPtr<SecretService>(service);
}

// Unlocks the objects when allowed; throws when they stay locked.
void unlock(SecretService* service, GList* objects, SecretInteraction interaction) {
  if (interaction == SecretInteraction::notAllowed) {
    throw SecretStoreError(SecretStoreError::Kind::interactionNotAllowed, "the keyring is locked");
  }
  GError* error = nullptr;
  GList* unlocked = nullptr;
  const gint count = secret_service_unlock_sync(service, objects, nullptr, &unlocked, &error);
  if (unlocked) g_list_free_full(unlocked, g_object_unref);
  if (error) throwFrom(error, "cannot unlock the keyring");
  if (count <= 0) throw SecretStoreError(SecretStoreError::Kind::cancelled, "the keyring was not unlocked");
}

}  // namespace

SecretStoreError::SecretStoreError(Kind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}

std::optional<std::vector<uint8_t>> SecretStore::read(const SecretItemKey& key, SecretInteraction interaction) {
  std::lock_guard lock(mutex_);
  auto service = connect();
  auto attributes = attributesOf(key);
  GError* error = nullptr;
  std::unique_ptr<GList, ItemListFree> items(
      secret_service_search_sync(service.get(), &kSchema, attributes.get(), SECRET_SEARCH_NONE, nullptr, &error));
  if (error) throwFrom(error, "cannot search the keyring");
  if (!items) return std::nullopt;
  auto* item = static_cast<SecretItem*>(items->data);
  if (secret_item_get_locked(item)) {
    GList one = {item, nullptr, nullptr};
    unlock(service.get(), &one, interaction);
  }
  if (!secret_item_load_secret_sync(item, nullptr, &error)) throwFrom(error, "cannot load the secret");
  std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
  if (!value) throw SecretStoreError(SecretStoreError::Kind::failed, "the keyring returned no secret");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(bytes), reinterpret_cast<const uint8_t*>(bytes) + length);
}

void SecretStore::write(const SecretItemKey& key, const std::vector<uint8_t>& secret, std::string_view label,
                        SecretInteraction interaction) {
  std::lock_guard lock(mutex_);
  auto service = connect();
  GError* error = nullptr;
  GPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error) throwFrom(error, "cannot open the default keyring");
  if (!collection) throw SecretStoreError(SecretStoreError::Kind::serviceUnavailable, "there is no default keyring");
  if (secret_collection_get_locked(collection.get())) {
    GList one = {collection.get(), nullptr, nullptr};
    unlock(service.get(), &one, interaction);
  }
  auto attributes = attributesOf(key);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(reinterpret_cast<const gchar*>(secret.data()), static_cast<gssize>(secret.size()),
                       "application/octet-stream"));
  const std::string labelText(label);
  if (!secret_service_store_sync(service.get(), &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                 labelText.c_str(), value.get(), nullptr, &error)) {
    throwFrom(error, "cannot store the secret");
  }
}

bool SecretStore::remove(const SecretItemKey& key) {
  std::lock_guard lock(mutex_);
  auto service = connect();
  auto attributes = attributesOf(key);
  GError* error = nullptr;
  const gboolean removed = secret_service_clear_sync(service.get(), &kSchema, attributes.get(), nullptr, &error);
  if (error) throwFrom(error, "cannot remove the secret");
  return removed;
}

}  // namespace parlix::platform
