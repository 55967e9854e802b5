// The preferences manager: loading with migrations and normalisation, stored updates and
// their announcements, the change stream, export and import, local model unloads.
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/Parlix/Preferences/PreferencesTestSupport.h"

namespace parlix {
namespace {

using json = nlohmann::json;
using Key = DefaultPreferencesManager;

class PreferencesManagerTest : public test::PreferencesFixture {
 protected:
  json stored() { return defaults_.value(Key::kPreferencesKey).value_or(json()); }
};

TEST_F(PreferencesManagerTest, AFirstLaunchUsesTheFirstInstallRecordAndStoresNothing) {
  auto manager = makeManager();
  EXPECT_EQ(manager->preferences(), UserPreferences::defaults());
  EXPECT_TRUE(stored().is_null());
  EXPECT_FALSE(defaults_.boolValue(Key::kMigrationMemoryPrivacyDefaultOn));

  defaults_.set(Key::kPreferencesKey, json{{"ui", {{"menu_bar_quick_entry", "nowhere"}}}});
  manager = makeManager();
  EXPECT_EQ(manager->preferences(), UserPreferences::defaults());
  EXPECT_EQ(stored()["ui"]["menu_bar_quick_entry"], "nowhere");  // untouched until the next update
  EXPECT_FALSE(defaults_.boolValue(Key::kMigrationMemoryPrivacyDefaultOn));
}

TEST_F(PreferencesManagerTest, ALegacyRecordMigratesOnceNormalisesAndIsStored) {
  UserPreferences legacy;
  legacy.inputCompletion = InputCompletionPreferences{};
  legacy.inputCompletion->enabled = true;  // without developer mode
  legacy.textInjection.injectionDelay = 50;
  legacy.ui.menuBarQuickEntry = MenuBarQuickEntryDestination::historyInputCompletion;
  defaults_.set(Key::kPreferencesKey, json(legacy));

  auto manager = makeManager();
  const auto& p = manager->preferences();
  ASSERT_TRUE(p.memory);
  EXPECT_TRUE(p.memory->enabled && p.memory->privacy.l2CollectionEnabled && p.memory->privacy.l3CodingHistoryOptIn);
  EXPECT_FALSE(p.inputCompletion->enabled);
  EXPECT_EQ(p.textInjection.injectionDelay, 0);
  EXPECT_EQ(p.ui.menuBarQuickEntry, MenuBarQuickEntryDestination::historyDaily);
  EXPECT_EQ(stored().get<UserPreferences>(), p);
  EXPECT_TRUE(defaults_.boolValue(Key::kMigrationMemoryPrivacyDefaultOn).value_or(false));
  EXPECT_TRUE(defaults_.boolValue(Key::kMigrationMemoryPrivacyAlwaysOn).value_or(false));
  EXPECT_EQ(log_->count("已迁移：记忆系统与隐私分层默认全开"), 1u);
  EXPECT_EQ(log_->count("已迁移：学习来源两项随记忆总开关常开"), 0u);
  EXPECT_EQ(log_->count("Loaded preferences from UserDefaults"), 1u);

  makeManager();  // the next launch migrates nothing
  EXPECT_EQ(log_->count("已迁移："), 1u);
}

TEST_F(PreferencesManagerTest, TheSecondMigrationKeepsMemoryOffButTurnsBothSourcesOn) {
  UserPreferences record;
  record.memory = MemoryPreferences{};
  record.memory->enabled = false;
  record.memory->privacy = {false, true, false};
  defaults_.set(Key::kPreferencesKey, json(record));
  defaults_.set(Key::kMigrationMemoryPrivacyDefaultOn, true);
  auto manager = makeManager();
  EXPECT_FALSE(manager->preferences().memory->enabled);
  EXPECT_EQ(manager->preferences().memory->privacy, (MemoryPrivacyPreferences{true, true, true}));
  EXPECT_EQ(log_->count("已迁移：学习来源两项随记忆总开关常开"), 1u);
  EXPECT_EQ(log_->count("已迁移：记忆系统与隐私分层默认全开"), 0u);
}

TEST_F(PreferencesManagerTest, UpdatesStorePublishStreamAndAnnounceOnlyRealChanges) {
  auto manager = makeManager();
  int announced = 0;
  auto observation = notifications_.addObserver(AppNotificationName::preferencesDidChange,
                                                [&](const AppNotification&) { ++announced; });
  std::vector<int64_t> published;
  auto token = manager->observePreferences([&](const UserPreferences& p) { published.push_back(p.textInjection.injectionDelay); });
  auto stream = manager->preferencesPublisher();
  EXPECT_EQ(run(stream.next()), manager->preferences());  // the current record first

  run(manager->updatePreferences(manager->preferences()));
  drain();
  EXPECT_EQ(announced, 0);
  EXPECT_TRUE(stored().is_null());

  PreferencesEdit delay10 = [](UserPreferences& p) { p.textInjection.injectionDelay = 10; };
  PreferencesEdit delay20 = [](UserPreferences& p) { p.textInjection.injectionDelay = 20; };
  PreferencesEdit delay50 = [](UserPreferences& p) { p.textInjection.injectionDelay = 50; };
  run(manager->updatePreferences(delay10));
  run(manager->updatePreferences(delay20));
  run(manager->updatePreferences(delay50));  // normalised to 0
  drain();
  EXPECT_EQ(published, (std::vector<int64_t>{10, 20, 0}));
  EXPECT_EQ(run(stream.next())->textInjection.injectionDelay, 10);
  EXPECT_EQ(run(stream.next())->textInjection.injectionDelay, 20);
  EXPECT_EQ(run(stream.next())->textInjection.injectionDelay, 0);
  EXPECT_EQ(announced, 3);
  EXPECT_EQ(stored()["text_injection"]["injection_delay"], 0);
  EXPECT_EQ(log_->count("Preferences updated successfully"), 3u);
}

TEST_F(PreferencesManagerTest, InputCompletionCannotBeSwitchedOnWithoutDeveloperMode) {
  auto manager = makeManager();
  PreferencesEdit switchOn = [](UserPreferences& p) {
    p.inputCompletion = InputCompletionPreferences{};
    p.inputCompletion->enabled = true;
  };
  run(manager->updatePreferences(switchOn));
  EXPECT_FALSE(manager->preferences().inputCompletion->enabled);
  EXPECT_FALSE(stored()["input_completion"]["enabled"].get<bool>());
}

TEST_F(PreferencesManagerTest, UnloadsLocalModelsThatFellOutOfUse) {
  const std::string rewriting = "mlx-community/gemma-4-e2b-it-4bit";
  const std::string completion = "mlx-community/Qwen3.5-2B-OptiQ-4bit";
  auto manager = makeManager();
  PreferencesEdit select = [&](UserPreferences& p) {
    p.ui.developerModeEnabled = true;
    p.aiEnhancement.selectedModelIds = {{AIProvider::localMLX, rewriting}, {AIProvider::localMLX, completion}};
    p.inputCompletion = InputCompletionPreferences{};
    p.inputCompletion->enabled = true;
    p.inputCompletion->customModelID = completion;
  };
  run(manager->updatePreferences(select));
  EXPECT_TRUE(unloader_.unloaded.empty());
  PreferencesEdit rewritingOff = [](UserPreferences& p) { p.aiEnhancement.userEnabled = false; };
  run(manager->updatePreferences(rewritingOff));
  EXPECT_EQ(unloader_.unloaded, std::vector<std::string>{rewriting});  // completion still uses the other
}

TEST_F(PreferencesManagerTest, ResetExportAndImport) {
  auto manager = makeManager();
  run(manager->resetToDefaults());
  EXPECT_EQ(log_->count("Preferences reset to defaults"), 1u);
  EXPECT_EQ(log_->count("Preferences updated successfully"), 0u);

  PreferencesEdit edit = [](UserPreferences& p) { p.ui.developerModeEnabled = true; };
  run(manager->updatePreferences(edit));
  const std::string exported = run(manager->exportPreferences());
  EXPECT_NE(exported.find("\n  \"ai_enhancement\""), std::string::npos);  // pretty, keys in order
  EXPECT_LT(exported.find("\"ai_enhancement\""), exported.find("\"asr\""));
  run(manager->importPreferences(exported));
  EXPECT_EQ(log_->count("Preferences imported successfully"), 1u);
  EXPECT_EQ(log_->count("Preferences updated successfully"), 1u);  // the import equalled the record

  EXPECT_ANY_THROW(run(manager->importPreferences("{\"ui\": 5}")));
  EXPECT_TRUE(manager->preferences().ui.developerModeEnabled);
}

TEST_F(PreferencesManagerTest, AnUnwritableDefaultsFileFailsTheUpdateAndChangesNothing) {
  const auto folder = platform::Paths::configHome() / "readonly";
  std::filesystem::create_directories(folder);
  platform::UserDefaults blocked("blocked", folder / "missing-subfolder" / "x");
  std::filesystem::create_directories(folder / "missing-subfolder");
  std::ofstream(folder / "missing-subfolder" / "x") << "a file where the folder should be";
  DefaultPreferencesManager manager(blocked, keychain_, unloader_, verifier_, notifications_);
  PreferencesEdit edit = [](UserPreferences& p) { p.ui.launchAtLogin = true; };
  EXPECT_ANY_THROW(run(manager.updatePreferences(edit)));
  EXPECT_FALSE(manager.preferences().ui.launchAtLogin);
}

}  // namespace
}  // namespace parlix
