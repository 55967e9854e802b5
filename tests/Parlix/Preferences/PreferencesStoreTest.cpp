// The settings editing store: debounced saves, merging by section in both directions,
// save runs overtaken by edits, and the pending-save wait.
#include "Parlix/Preferences/PreferencesStore.h"

#include "tests/Parlix/Preferences/PreferencesTestSupport.h"

namespace parlix {
namespace {

using test::runSync;

// A manager in memory whose updates can be held at a gate the test opens.
class FakeManager final : public PreferencesManaging {
 public:
  awaitable<UserPreferences> getPreferences() override { co_return stored; }
  awaitable<void> updatePreferences(UserPreferences p) override {
    co_await store(p);
  }
  awaitable<void> updatePreferences(PreferencesEdit edit) override {
    if (gate) {
      auto waiting = gate;
      co_await waiting->wait();
    }
    if (failNext) {
      failNext = false;
      throw std::runtime_error("disk full");
    }
    UserPreferences copy = stored;
    edit(copy);
    co_await store(copy);
  }
  awaitable<void> resetToDefaults() override { co_return; }
  PreferencesStream preferencesPublisher() override {
    auto [stream, continuation] = PreferencesStream::make();
    continuation.yield(stored);
    subscribers.push_back(continuation);
    return std::move(stream);
  }
  awaitable<std::string> exportPreferences() override { co_return ""; }
  awaitable<void> importPreferences(std::string) override { co_return; }
  awaitable<std::optional<std::string>> getAIAPIKey(AIProvider) override { co_return std::nullopt; }
  awaitable<std::string> saveAIAPIKey(std::string, AIProvider) override { co_return ""; }
  awaitable<void> deleteAIAPIKey(AIProvider) override { co_return; }
  awaitable<std::string> verifyASRKey(ASREngine, std::string, std::optional<std::string>) override { co_return ""; }

  // A change made elsewhere in the app.
  void changeElsewhere(const PreferencesEdit& edit) {
    UserPreferences copy = stored;
    edit(copy);
    runSync(test::mainThreadContext(), store(copy));
  }

  UserPreferences stored;
  int writes = 0;
  bool failNext = false;
  std::shared_ptr<OnceBox<void>> gate;
  std::vector<PreferencesStream::Continuation> subscribers;

 private:
  awaitable<void> store(UserPreferences p) {
    p = DefaultPreferencesManager::normalized(std::move(p));
    if (p == stored) co_return;
    stored = std::move(p);
    ++writes;
    for (const auto& s : subscribers) s.yield(stored);
  }
};

class PreferencesStoreTest : public test::PreferencesFixture {
 protected:
  void SetUp() override {
    store_ = PreferencesStore::make(manager_, manager_.stored, std::chrono::milliseconds(20));
    observation_ = store_->observeCurrent([this](const UserPreferences&) { ++notifications_; });
    drain();
  }
  // Lets the main thread work until `condition` holds (bounded).
  bool runUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(5));
    }
    return condition();
  }

  FakeManager manager_;
  std::shared_ptr<PreferencesStore> store_;
  std::shared_ptr<void> observation_;
  int notifications_ = 0;
};

TEST_F(PreferencesStoreTest, AnEditThatChangesNothingSchedulesNothing) {
  store_->update([](UserPreferences& p) { p.textInjection.injectionDelay = 50; });  // normalised back to 0
  EXPECT_EQ(notifications_, 0);
  EXPECT_FALSE(store_->hasUnsavedChanges());
  runSync(io_, store_->awaitPendingAutoSave());
  EXPECT_EQ(manager_.writes, 0);
}

TEST_F(PreferencesStoreTest, QuickEditsAreSavedOnceAfterTheQuietPeriod) {
  store_->update([](UserPreferences& p) { p.ui.launchAtLogin = true; });
  store_->update([](UserPreferences& p) { p.ui.showMenuBarIcon = false; });
  EXPECT_TRUE(store_->hasUnsavedChanges());
  ASSERT_TRUE(runUntil([&] { return !store_->hasUnsavedChanges(); }));
  EXPECT_EQ(manager_.writes, 1);
  EXPECT_TRUE(manager_.stored.ui.launchAtLogin);
  EXPECT_FALSE(manager_.stored.ui.showMenuBarIcon);
}

TEST_F(PreferencesStoreTest, AwaitingThePendingSaveStoresAtOnce) {
  runSync(io_, store_->awaitPendingAutoSave());  // nothing pending: returns
  store_->update([](UserPreferences& p) { p.privacy.historyRetentionDays = 9; });
  runSync(io_, store_->awaitPendingAutoSave());
  EXPECT_EQ(manager_.stored.privacy.historyRetentionDays, 9);
  EXPECT_FALSE(store_->hasUnsavedChanges());
}

TEST_F(PreferencesStoreTest, OutsideChangesMergeSectionBySection) {
  store_->update([](UserPreferences& p) { p.ui.launchAtLogin = true; });
  manager_.changeElsewhere([](UserPreferences& p) { p.audio.vadSensitivity = 0.9; });  // another section
  manager_.changeElsewhere([](UserPreferences& p) { p.ui.developerModeEnabled = true; });  // the user's section
  drain();
  EXPECT_EQ(store_->current().audio.vadSensitivity, 0.9);  // shown at once
  EXPECT_FALSE(store_->current().ui.developerModeEnabled);  // the user's edit of ui wins
  runSync(io_, store_->awaitPendingAutoSave());
  EXPECT_EQ(manager_.stored.audio.vadSensitivity, 0.9);  // kept by the save
  EXPECT_TRUE(manager_.stored.ui.launchAtLogin);
  EXPECT_FALSE(manager_.stored.ui.developerModeEnabled);
}

TEST_F(PreferencesStoreTest, AnEditDuringASaveRunsASecondSaveInTheSameCall) {
  manager_.gate = std::make_shared<OnceBox<void>>();
  store_->update([](UserPreferences& p) { p.ui.launchAtLogin = true; });
  bool done = false;
  asio::co_spawn(io_, store_->awaitPendingAutoSave(), [&](std::exception_ptr) { done = true; });
  drain();  // the first run now waits at the gate
  store_->update([](UserPreferences& p) { p.ui.showMenuBarIcon = false; });
  auto gate = std::exchange(manager_.gate, nullptr);
  gate->resume();
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(manager_.writes, 2);
  EXPECT_FALSE(manager_.stored.ui.showMenuBarIcon);
  ASSERT_TRUE(runUntil([&] { return !store_->hasUnsavedChanges(); }));
}

TEST_F(PreferencesStoreTest, EditsDuringEveryRunStopAfterThreeRuns) {
  int runs = 0;
  bool done = false;
  // A quiet period that never ends inside the test: only the awaited call saves.
  store_ = PreferencesStore::make(manager_, manager_.stored, std::chrono::hours(1));
  drain();
  // Each time a run reaches the manager, the user edits again before it finishes.
  manager_.gate = std::make_shared<OnceBox<void>>();
  store_->update([](UserPreferences& p) { p.ui.processingTimeoutSeconds = 100; });
  asio::co_spawn(io_, store_->awaitPendingAutoSave(), [&](std::exception_ptr) { done = true; });
  while (!done && runs < 5) {
    drain();
    if (done || !manager_.gate) break;
    ++runs;
    store_->update([runs](UserPreferences& p) { p.ui.processingTimeoutSeconds = 100 + runs; });
    auto gate = std::exchange(manager_.gate, std::make_shared<OnceBox<void>>());
    gate->resume();
  }
  manager_.gate.reset();
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(log_->count("PreferencesStore.performAutoSave 达到 maxLoops=3"), 1u);
  EXPECT_TRUE(store_->hasUnsavedChanges());  // the newest edit is still unsaved, and shown
}

TEST_F(PreferencesStoreTest, DeveloperModeOffSwitchesItsDependentsOff) {
  store_->update([](UserPreferences& p) {
    p.ui.developerModeEnabled = true;
    p.inputCompletion = InputCompletionPreferences{};
    p.inputCompletion->enabled = true;
    p.ui.menuBarQuickEntry = MenuBarQuickEntryDestination::inputCompletion;
  });
  store_->update([](UserPreferences& p) { p.ui.developerModeEnabled = false; });
  EXPECT_FALSE(store_->current().inputCompletion->enabled);
  EXPECT_EQ(store_->current().ui.menuBarQuickEntry, MenuBarQuickEntryDestination::general);
}

TEST_F(PreferencesStoreTest, AFailedSaveKeepsTheEditForTheNextOne) {
  manager_.failNext = true;
  store_->update([](UserPreferences& p) { p.ui.launchAtLogin = true; });
  runSync(io_, store_->awaitPendingAutoSave());
  EXPECT_EQ(log_->count("PreferencesStore 落盘失败: disk full"), 1u);
  EXPECT_TRUE(store_->hasUnsavedChanges());  // the copy still differs from what is stored
  store_->update([](UserPreferences& p) { p.ui.showMenuBarIcon = false; });
  runSync(io_, store_->awaitPendingAutoSave());
  EXPECT_TRUE(manager_.stored.ui.launchAtLogin);
  EXPECT_FALSE(store_->hasUnsavedChanges());
}

TEST_F(PreferencesStoreTest, ReplacingEverythingDropsThePendingSave) {
  store_->update([](UserPreferences& p) { p.ui.launchAtLogin = true; });
  UserPreferences imported;
  imported.privacy.historyRetentionDays = 3;
  store_->replaceAll(imported);
  EXPECT_FALSE(store_->hasUnsavedChanges());
  EXPECT_EQ(store_->current(), imported);
  drain();  // the cancelled quiet period ends without saving
  EXPECT_EQ(manager_.writes, 0);
  EXPECT_FALSE(store_->hasUnsavedChanges());
}

}  // namespace
}  // namespace parlix
