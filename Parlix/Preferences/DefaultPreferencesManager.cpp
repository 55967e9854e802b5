// The preferences manager: loading, migrations and normalisation, stored updates with
// their announcements, the change stream, export and import, and unloading local models
// that the settings no longer use.
#include "Parlix/Preferences/DefaultPreferencesManager.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Parlix/Settings/ModelIDResolver.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/AppRuntimeContext.h"
#include "Shared/Foundation/MainActor.h"
#include "Shared/Foundation/Timeout.h"

namespace parlix {
namespace {

using json = nlohmann::json;

// The stored value: the record's JSON, checked to be writable text (strings that are not
// UTF-8 fail here, before anything changes).
json encodeForStore(const UserPreferences& preferences) {
  json j = preferences;
  (void)j.dump();
  return j;
}

std::optional<UserPreferences> decodeStored(const std::optional<json>& value) {
  if (!value) return std::nullopt;
  try {
    return value->get<UserPreferences>();
  } catch (const std::exception&) {
    return std::nullopt;  // the first-install record stands in until the next update
  }
}

// Sets the given memory switches on, taking the default record when there is none.
UserPreferences migrated(UserPreferences preferences, bool enableMemory) {
  MemoryPreferences memory = preferences.memory.value_or(MemoryPreferences::defaults());
  if (enableMemory) memory.enabled = true;
  memory.privacy.l2CollectionEnabled = true;
  memory.privacy.l3CodingHistoryOptIn = true;
  preferences.memory = memory;
  return preferences;
}

UserPreferences runMigration(UserPreferences preferences, platform::UserDefaults& defaults, const char* flag,
                             bool enableMemory, const char* warning) {
  if (defaults.boolValue(flag).value_or(false)) return preferences;
  UserPreferences result = migrated(preferences, enableMemory);
  if (!(result == preferences)) {
    try {
      defaults.set(DefaultPreferencesManager::kPreferencesKey, encodeForStore(result));
      AppLogger::app().warning(warning);
    } catch (const std::exception&) {
      // Stored with the next update; the migrated record is in use meanwhile.
    }
  }
  try {
    defaults.set(flag, true);
  } catch (const std::exception&) {
    // The flag is set again at the next launch; the migration is idempotent.
  }
  return result;
}

std::set<std::string> localModelsOf(const std::set<AIProviderConfigID>& ids) {
  std::set<std::string> out;
  for (const auto& id : ids) {
    if (id.provider == AIProvider::localMLX) out.insert(id.model);
  }
  return out;
}

}  // namespace

// ---- record rules ----

UserPreferences DefaultPreferencesManager::normalized(UserPreferences p, bool* changed) {
  const UserPreferences before = p;
  if (!p.ui.developerModeEnabled && p.inputCompletion && p.inputCompletion->enabled) p.inputCompletion->enabled = false;
  using D = MenuBarQuickEntryDestination;
  if (!p.isMenuBarQuickEntryAvailable(p.ui.menuBarQuickEntry)) {
    switch (p.ui.menuBarQuickEntry) {
      case D::inputCompletion: p.ui.menuBarQuickEntry = D::general; break;
      case D::memoryWorkspace: p.ui.menuBarQuickEntry = D::memorySettings; break;
      case D::historyMeeting:
      case D::historyInputCompletion: p.ui.menuBarQuickEntry = D::historyDaily; break;
      default: break;
    }
  }
  if (p.textInjection.injectionDelay == 50) p.textInjection.injectionDelay = 0;
  if (changed) *changed = !(p == before);
  return p;
}

UserPreferences DefaultPreferencesManager::migrateMemoryPrivacyDefaultOn(UserPreferences preferences,
                                                                         platform::UserDefaults& defaults) {
  return runMigration(std::move(preferences), defaults, kMigrationMemoryPrivacyDefaultOn, true,
                      "已迁移：记忆系统与隐私分层默认全开");
}

UserPreferences DefaultPreferencesManager::migrateMemoryPrivacyAlwaysOn(UserPreferences preferences,
                                                                        platform::UserDefaults& defaults) {
  return runMigration(std::move(preferences), defaults, kMigrationMemoryPrivacyAlwaysOn, false,
                      "已迁移：学习来源两项随记忆总开关常开");
}

std::set<std::string> DefaultPreferencesManager::referencedLocalModelIDs(const UserPreferences& p) {
  std::set<std::string> out;
  if (p.aiEnhancement.userEnabled && !p.aiEnhancement.useAppleFoundationModel) {
    out = localModelsOf(p.aiEnhancement.selectedModelIds);
  }
  if (p.inputCompletion && p.inputCompletion->enabled) {
    // The platform's on-device language model does not exist on Linux.
    const std::string model = ModelIDResolver::resolve(*p.inputCompletion, false);
    if (model != ModelIDResolver::appleFoundationModelID) out.insert(model);
  }
  if (p.meeting && p.meeting->enabled && p.meeting->ai.mode == MeetingAIMode::custom &&
      !p.meeting->ai.useAppleFoundationModel) {
    const auto meetingModels = localModelsOf(p.meeting->ai.selectedModelIds);
    out.insert(meetingModels.begin(), meetingModels.end());
  }
  return out;
}

UserPreferences DefaultPreferencesManager::firstInstallPreferences() {
  if (AppRuntimeContext::current().isHostedByXCTest()) return UserPreferences::defaults();
  // Rewriting through a platform on-device model is not offered on Linux.
  AppLogger::app().info("Using first-install preferences (appleIntelligenceSupported=false)");
  return UserPreferences::firstInstall(false);
}

// ---- loading ----

DefaultPreferencesManager::DefaultPreferencesManager(platform::UserDefaults& userDefaults, KeychainServicing& keychain,
                                                     LocalModelUnloading& localModels, ASRKeyVerifying& keyVerifier,
                                                     NotificationCenter& notifications)
    : userDefaults_(userDefaults),
      keychain_(keychain),
      localModels_(localModels),
      keyVerifier_(keyVerifier),
      notifications_(notifications) {
  auto stored = decodeStored(userDefaults_.value(kPreferencesKey));
  if (!stored) {
    preferences_ = firstInstallPreferences();
    return;
  }
  UserPreferences record = migrateMemoryPrivacyDefaultOn(std::move(*stored), userDefaults_);
  record = migrateMemoryPrivacyAlwaysOn(std::move(record), userDefaults_);
  bool changed = false;
  record = normalized(std::move(record), &changed);
  if (changed) {
    try {
      userDefaults_.set(kPreferencesKey, encodeForStore(record));
    } catch (const std::exception&) {
      // Stored with the next update.
    }
  }
  preferences_ = std::move(record);
  AppLogger::app().info("Loaded preferences from UserDefaults");
}

std::shared_ptr<void> DefaultPreferencesManager::observePreferences(Observer observer) {
  auto shared = std::make_shared<Observer>(std::move(observer));
  observers_.push_back(shared);
  return shared;
}

// ---- reading and updating ----

awaitable<UserPreferences> DefaultPreferencesManager::getPreferences() { return onMain(doGet()); }

awaitable<UserPreferences> DefaultPreferencesManager::doGet() { co_return preferences_; }

awaitable<void> DefaultPreferencesManager::updatePreferences(UserPreferences preferences) {
  return onMain(doUpdate(std::move(preferences), false));
}

awaitable<void> DefaultPreferencesManager::updatePreferences(PreferencesEdit edit) {
  return onMain(doEdit(std::move(edit), false));
}

awaitable<void> DefaultPreferencesManager::doEdit(PreferencesEdit edit, bool deletesReplacedKeys) {
  UserPreferences copy = preferences_;
  edit(copy);
  co_await doUpdate(std::move(copy), deletesReplacedKeys);
}

awaitable<void> DefaultPreferencesManager::doUpdate(UserPreferences record, bool deletesReplacedKeys) {
  UserPreferences candidate = normalized(std::move(record));
  if (candidate == preferences_) co_return;
  userDefaults_.set(kPreferencesKey, encodeForStore(candidate));
  UserPreferences previous = std::exchange(preferences_, candidate);
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [](const auto& o) { return o.expired(); }),
                   observers_.end());
  for (const auto& weak : std::vector(observers_)) {
    if (auto observer = weak.lock()) (*observer)(candidate);
  }
  if (deletesReplacedKeys) co_await removeReplacedAPIKeys(previous, candidate);
  for (const auto& [id, continuation] : preferencesContinuations_) continuation.yield(candidate);
  notifications_.post(AppNotification(AppNotificationName::preferencesDidChange));
  AppLogger::app().info("Preferences updated successfully");

  std::set<std::string> dropped;
  const auto before = referencedLocalModelIDs(previous);
  const auto after = referencedLocalModelIDs(candidate);
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::inserter(dropped, dropped.end()));
  if (!dropped.empty()) co_await unloadUnusedModels(std::move(dropped));
}

awaitable<void> DefaultPreferencesManager::unloadUnusedModels(std::set<std::string> dropped) {
  for (const auto& model : dropped) {
    // Another update may have selected the model again meanwhile.
    if (referencedLocalModelIDs(preferences_).count(model)) continue;
    try {
      co_await withTimeout(1.0, localModels_.unload(model));
    } catch (const std::exception& e) {
      AppLogger::app().warning(fmt::format("[AI-ENH] local unload_after_preferences_failed model={} error={}", model,
                                           e.what()));
    }
  }
}

awaitable<void> DefaultPreferencesManager::resetToDefaults() { return onMain(doReset()); }

awaitable<void> DefaultPreferencesManager::doReset() {
  co_await doUpdate(UserPreferences::defaults(), false);
  AppLogger::app().info("Preferences reset to defaults");
}

PreferencesStream DefaultPreferencesManager::preferencesPublisher() {
  const Uuid id = Uuid::random();
  std::weak_ptr<bool> alive = alive_;
  auto [stream, continuation] = PreferencesStream::make([this, id, alive] {
    // The subscriber went away: forget it on the main thread, if the manager still exists.
    asio::post(MainActor::executor(), [this, id, alive] {
      if (alive.lock()) preferencesContinuations_.erase(id);
    });
  });
  preferencesContinuations_.emplace(id, continuation);
  continuation.yield(preferences_);
  return std::move(stream);
}

awaitable<std::string> DefaultPreferencesManager::exportPreferences() { return onMain(doExport()); }

awaitable<std::string> DefaultPreferencesManager::doExport() { co_return json(preferences_).dump(2); }

awaitable<void> DefaultPreferencesManager::importPreferences(std::string data) {
  return onMain(doImport(std::move(data)));
}

awaitable<void> DefaultPreferencesManager::doImport(std::string data) {
  UserPreferences imported = UserPreferences::decode(data);
  co_await doUpdate(std::move(imported), false);
  AppLogger::app().info("Preferences imported successfully");
}

awaitable<void> DefaultPreferencesManager::updateSelectedEngines(std::set<ASREngine> engines) {
  return onMain(doEdit([engines](UserPreferences& p) { p.asr.selectedEngines = engines; }, false));
}

}  // namespace parlix
