// A keychain in memory for the tests of its users: items by identifier; reads are
// recorded, and identifiers may be made to fail or to need the user.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Parlix/Keychain/KeychainService.h"

namespace parlix::test {

class MemoryKeychain final : public KeychainServicing {
 public:
  awaitable<void> saveItem(std::string id, KeychainData data) override {
    items[id] = std::move(data);
    co_return;
  }
  awaitable<std::optional<KeychainData>> retrieveItem(std::string id, KeychainAccessMode) override {
    reads.push_back(id);
    if (locked.count(id)) throw KeychainError::retrieveFailed(KeychainStatus::interactionNotAllowed);
    if (failing.count(id)) throw KeychainError::retrieveFailed(KeychainStatus::internalError);
    const auto it = items.find(id);
    if (it == items.end()) co_return std::nullopt;
    co_return it->second;
  }
  awaitable<void> deleteItem(std::string id) override {
    deleted.push_back(id);
    items.erase(id);
    co_return;
  }
  void put(const std::string& id, std::string_view text) { items[id] = KeychainData(text.begin(), text.end()); }

  std::map<std::string, KeychainData> items;
  std::vector<std::string> reads, deleted;
  std::set<std::string> locked, failing;
};

}  // namespace parlix::test
