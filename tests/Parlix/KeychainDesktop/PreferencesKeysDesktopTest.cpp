// API keys through the preferences manager on the desktop's Secret Service: importing
// or resetting the settings never loses a key; removing one does.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Parlix/Keychain/KeychainService.h"
#include "Parlix/Preferences/DefaultPreferencesManager.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/MainActor.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

TEST(PreferencesKeysDesktopTest, ImportAndResetLeaveKeysInTheKeyringAndRemovalDeletesThem) {
  ASSERT_NE(std::getenv("PARLIX_DESKTOP_SESSION"), nullptr) << "runs inside scripts/desktop-session";
  asio::io_context io;
  MainActor::install(io.get_executor());
  DefaultKeychainService keychain(io.get_executor(), std::make_shared<platform::SecretStore>());
  platform::UserDefaults defaults("com.tovan.parlix", platform::Paths::configHome());
  NoLocalModelRuntime models;
  NoASRKeyVerifier verifier;
  NotificationCenter notifications(io.get_executor());
  DefaultPreferencesManager manager(defaults, keychain, models, verifier, notifications);

  test::runSync(io, manager.saveAIAPIKey("sk-ant-1", AIProvider::anthropic));
  test::runSync(io, manager.saveASRAPIKey("dg-1", std::string("deepgram")));
  test::runSync(io, manager.importPreferences(nlohmann::json(UserPreferences::defaults()).dump()));
  test::runSync(io, manager.resetToDefaults());
  EXPECT_FALSE(manager.preferences().asr.engineApiKeyKeychainIDs);

  // Both keys are still in the keyring, found in the background and by the user.
  EXPECT_EQ(test::runSync(io, manager.getAIAPIKey(AIProvider::anthropic)), "sk-ant-1");
  EXPECT_EQ(test::runSync(io, manager.getASRAPIKey(std::string("deepgram"))), "dg-1");
  const auto direct = test::runSync(io, keychain.retrieveItem("com.tovan.parlix.ai.anthropic",
                                                              KeychainAccessMode::userInitiated));
  EXPECT_EQ(direct, (KeychainData{'s', 'k', '-', 'a', 'n', 't', '-', '1'}));

  test::runSync(io, manager.deleteAIAPIKey(AIProvider::anthropic));
  EXPECT_EQ(test::runSync(io, keychain.retrieveItem("com.tovan.parlix.ai.anthropic")), std::nullopt);
  EXPECT_EQ(test::runSync(io, manager.getAIAPIKey(AIProvider::anthropic)), std::nullopt);
}

}  // namespace
}  // namespace parlix
