// A main thread, a keychain in memory and a manager on private defaults for the
// preferences tests.
#pragma once

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "Parlix/Preferences/DefaultPreferencesManager.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/MainActor.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {

// Items by identifier; reads are recorded, and identifiers may fail or need the user.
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

class RecordingUnloader final : public LocalModelUnloading {
 public:
  awaitable<void> unload(std::string model) override {
    unloaded.push_back(model);
    co_return;
  }
  std::vector<std::string> unloaded;
};

class ScriptedVerifier final : public ASRKeyVerifying {
 public:
  awaitable<void> verifyAPIKey(ASREngine, std::string, std::optional<std::string>, std::chrono::milliseconds) override {
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  std::exception_ptr failure;
};

class PreferencesFixture : public ::testing::Test {
 protected:
  template <class T>
  T run(awaitable<T> work) {
    return runSync(io_, std::move(work));
  }
  std::unique_ptr<DefaultPreferencesManager> makeManager() {
    return std::make_unique<DefaultPreferencesManager>(defaults_, keychain_, unloader_, verifier_, notifications_);
  }
  // Runs what the main thread has queued (notifications, stream clean-up).
  void drain() {
    io_.restart();
    io_.poll();
  }

  std::shared_ptr<LogRecorder> log_ = LogRecorder::install();
  asio::io_context& io_ = test::mainThreadContext();
  platform::UserDefaults defaults_{"com.tovan.parlix.under-test", platform::Paths::configHome() /
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  MemoryKeychain keychain_;
  RecordingUnloader unloader_;
  ScriptedVerifier verifier_;
  NotificationCenter notifications_{io_.get_executor()};
};

}  // namespace parlix::test
