// A main thread, a keychain in memory and a manager on private defaults for the
// preferences tests.
#pragma once

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "Parlix/Preferences/DefaultPreferencesManager.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/MainActor.h"
#include "tests/Parlix/Keychain/MemoryKeychain.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

namespace parlix::test {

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
