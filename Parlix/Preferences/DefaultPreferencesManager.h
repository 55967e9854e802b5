// The run-time owner of the user's settings record: loads it once (migrating and
// normalising it), stores every change as one JSON value in the standard defaults,
// announces changes, and keeps API keys in the keychain with the record naming them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Parlix/Keychain/KeychainService.h"
#include "Parlix/Preferences/PreferencesManaging.h"
#include "Parlix/Preferences/PreferencesSeams.h"
#include "Parlix/Shell/NotificationCenter.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Shared/Foundation/Uuid.h"

namespace parlix {

// Main thread only (MainActor): created there, and every asynchronous call hops there
// first. Updates are not queued: each normalises and compares against the record current
// when it starts, and another may run while one awaits the keychain or an unload.
//
// API keys are deleted only by the user's own key operations (saving a key that replaces
// another, removing a key), and only when no reference to the key remains anywhere in
// the record: updating, importing or resetting the record never deletes a key.
class DefaultPreferencesManager final : public PreferencesManaging {
 public:
  static constexpr const char* kPreferencesKey = "com.tovan.parlix.preferences";
  static constexpr const char* kMigrationMemoryPrivacyDefaultOn = "com.tovan.parlix.migration.memoryPrivacyDefaultOn.v1";
  static constexpr const char* kMigrationMemoryPrivacyAlwaysOn = "com.tovan.parlix.migration.memoryPrivacyAlwaysOn.v2";

  // Loads the stored record; an absent or undecodable one gives the first-install
  // record, stored at the next update.
  DefaultPreferencesManager(platform::UserDefaults& userDefaults, KeychainServicing& keychain,
                            LocalModelUnloading& localModels, ASRKeyVerifying& keyVerifier,
                            NotificationCenter& notifications);

  // Main thread: the current record, always complete.
  const UserPreferences& preferences() const { return preferences_; }
  // Main thread: `observer` runs on every change of preferences(), before the change
  // stream and the notification hear of it. The observation ends with the returned token.
  using Observer = std::function<void(const UserPreferences&)>;
  [[nodiscard]] std::shared_ptr<void> observePreferences(Observer observer);

  awaitable<UserPreferences> getPreferences() override;
  awaitable<void> updatePreferences(UserPreferences preferences) override;
  awaitable<void> updatePreferences(PreferencesEdit edit) override;
  awaitable<void> resetToDefaults() override;
  PreferencesStream preferencesPublisher() override;
  awaitable<std::string> exportPreferences() override;
  awaitable<void> importPreferences(std::string data) override;
  awaitable<std::optional<std::string>> getAIAPIKey(AIProvider provider) override;
  awaitable<std::string> saveAIAPIKey(std::string key, AIProvider provider) override;
  awaitable<void> deleteAIAPIKey(AIProvider provider) override;
  awaitable<std::string> verifyASRKey(ASREngine engine, std::string apiKey, std::optional<std::string> endpoint) override;

  awaitable<std::string> saveASRAPIKey(std::string key, std::optional<std::string> engineRaw);
  awaitable<std::optional<std::string>> getASRAPIKey(std::optional<std::string> engineRaw);
  awaitable<void> deleteASRAPIKey(std::optional<std::string> engineRaw);
  awaitable<void> updateSelectedEngines(std::set<ASREngine> engines);

  // The record rules (also applied by the settings editing store). Any thread.
  // Input completion follows developer mode, the quick entry stays reachable, and an
  // injection delay of 50 becomes 0. `changed` tells whether anything was corrected.
  static UserPreferences normalized(UserPreferences preferences, bool* changed = nullptr);
  // The one-shot migrations: each runs once per defaults domain, stores the migrated
  // record itself and sets its flag.
  static UserPreferences migrateMemoryPrivacyDefaultOn(UserPreferences preferences, platform::UserDefaults& defaults);
  static UserPreferences migrateMemoryPrivacyAlwaysOn(UserPreferences preferences, platform::UserDefaults& defaults);
  // The local models a record uses for rewriting, input completion and minutes.
  static std::set<std::string> referencedLocalModelIDs(const UserPreferences& preferences);
  // The record a first launch starts with.
  static UserPreferences firstInstallPreferences();

 private:
  struct Subscriber;

  awaitable<UserPreferences> doGet();
  awaitable<void> doUpdate(UserPreferences candidate, bool deletesReplacedKeys);
  awaitable<void> doEdit(PreferencesEdit edit, bool deletesReplacedKeys);
  awaitable<void> doReset();
  awaitable<std::string> doExport();
  awaitable<void> doImport(std::string data);
  awaitable<void> unloadUnusedModels(std::set<std::string> dropped);
  awaitable<void> removeReplacedAPIKeys(UserPreferences previous, UserPreferences current);

  // API keys (main thread).
  struct CandidateResult {
    std::optional<std::pair<std::string, std::string>> found;  // identifier, key
    std::exception_ptr firstFailure;
  };
  awaitable<std::optional<std::string>> readAPIKey(std::string identifier, std::string label);
  // Reads the candidates in order until one holds a key; logs each failed read.
  awaitable<CandidateResult> tryCandidates(std::vector<std::string> candidates, std::string label, std::string kind,
                                           std::string subject);
  awaitable<std::optional<std::string>> doGetAIAPIKey(AIProvider provider);
  awaitable<std::string> doSaveAIAPIKey(std::string key, AIProvider provider);
  awaitable<void> doDeleteAIAPIKey(AIProvider provider);
  awaitable<void> doDeleteSharedKey(AIProvider provider, bool log);
  awaitable<std::string> doSaveASRAPIKey(std::string key, std::optional<std::string> engineRaw);
  awaitable<std::optional<std::string>> doGetASRAPIKey(std::optional<std::string> engineRaw);
  awaitable<void> doDeleteASRAPIKey(std::optional<std::string> engineRaw);
  awaitable<std::string> doVerifyASRKey(ASREngine engine, std::string apiKey, std::optional<std::string> endpoint);
  // Deletes an item unless the current record still refers to it.
  awaitable<void> deleteIfUnreferenced(std::string identifier);

  platform::UserDefaults& userDefaults_;
  KeychainServicing& keychain_;
  LocalModelUnloading& localModels_;
  ASRKeyVerifying& keyVerifier_;
  NotificationCenter& notifications_;
  UserPreferences preferences_;
  std::map<Uuid, PreferencesStream::Continuation> preferencesContinuations_;
  std::vector<std::weak_ptr<Observer>> observers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace parlix
