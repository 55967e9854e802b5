// An in-memory Secret Service for the keychain service's logic: items by account and
// copy, with failures scripted per copy and operation.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Keychain/SecretStore.h"

namespace parlix::test {

class FakeSecretStore final : public platform::SecretStore {
 public:
  using Kind = platform::SecretStoreError::Kind;
  using Key = std::pair<std::string, std::string>;  // account, copy

  std::optional<std::vector<uint8_t>> read(const platform::SecretItemKey& key,
                                           platform::SecretInteraction interaction) override {
    reads.push_back(key.copy);
    failIfScripted("read", key);
    if (locked.count(key.copy) && interaction == platform::SecretInteraction::notAllowed) {
      throw platform::SecretStoreError(Kind::interactionNotAllowed, "locked");
    }
    const auto it = items.find({key.account, key.copy});
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  void write(const platform::SecretItemKey& key, const std::vector<uint8_t>& secret, std::string_view,
             platform::SecretInteraction) override {
    ++writes;
    failIfScripted("write", key);
    items[{key.account, key.copy}] = readBackCorrupted ? std::vector<uint8_t>{0} : secret;
  }
  bool remove(const platform::SecretItemKey& key) override {
    failIfScripted("remove", key);
    return items.erase({key.account, key.copy}) > 0;
  }

  static std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
  bool has(const std::string& account, const std::string& copy) const { return items.count({account, copy}) > 0; }

  std::map<Key, std::vector<uint8_t>> items;
  std::set<std::string> locked;                          // copies that need the user
  std::map<std::pair<std::string, std::string>, Kind> failures;  // (operation, copy) -> error
  bool readBackCorrupted = false;
  std::vector<std::string> reads;
  int writes = 0;

 private:
  void failIfScripted(const char* operation, const platform::SecretItemKey& key) {
    const auto it = failures.find({operation, key.copy});
    if (it != failures.end()) throw platform::SecretStoreError(it->second, std::string(operation) + " failed");
  }
};

}  // namespace parlix::test
