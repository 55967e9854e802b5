// The one record that holds every user setting, with its JSON document, defaults and the
// values readers derive from it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Parlix/Settings/AIProviderConfig.h"
#include "Parlix/Settings/ASREngine.h"
#include "Parlix/Settings/ASRModelCatalog.h"
#include "Parlix/Settings/InputCompletionPreferences.h"
#include "Parlix/Settings/InterfaceLanguage.h"
#include "Parlix/Settings/MeetingPreferences.h"
#include "Parlix/Settings/SettingEnums.h"
#include "Parlix/Settings/VerificationStatus.h"
#include "Shared/ASR/ASRAdvancedConfig.h"
#include "Shared/Context/MemoryPreferences.h"
#include "Shared/Foundation/Error.h"

namespace parlix {

class PreferencesError : public Error {
 public:
  static PreferencesError noEngineSelected() { return PreferencesError("请至少选择一个语音识别引擎"); }
  using Error::Error;
};

struct AudioPreferences {
  std::optional<std::string> inputDeviceID;
  std::optional<AudioInputSelectionMode> inputSelectionMode;
  AudioQuality quality = AudioQuality::standard;
  double vadSensitivity = 0.5;
  bool enableBuffering = true;

  bool operator==(const AudioPreferences&) const = default;
};

struct ASRPreferences {
  static constexpr std::array<double, 7> stopTimeoutOptions = {1, 3, 5, 10, 30, 60, 0};  // 0: no limit
  static constexpr double unboundedStopTimeoutSeconds = 600;

  std::set<ASREngine> selectedEngines;
  std::vector<std::string> languages{"zh-CN"};  // first = primary
  std::optional<std::string> modelId;
  std::optional<std::map<std::string, std::string>> engineModelIds;  // engine raw value -> model id
  std::optional<ASRDeclaredCapabilities> modelCapabilities;          // read, never written
  std::optional<std::string> customEndpoint;
  std::optional<std::string> apiKeyKeychainID;
  std::optional<std::map<std::string, std::string>> engineApiKeyKeychainIDs;  // engine id -> keychain id
  std::map<std::string, VerificationStatus> verificationStatuses;           // engine raw value -> status
  ASRAdvancedConfig advanced = ASRAdvancedConfig::resolvingUserPreferences(std::nullopt);
  bool failoverEnabled = false;
  double stopTimeoutSeconds = 3;

  // The normalising initialiser: no engine becomes the system default engine, `advanced`
  // is resolved over the built-in defaults, the stop time-out is one of the options.
  static ASRPreferences make(std::set<ASREngine> selectedEngines, std::vector<std::string> languages,
                             std::optional<ASRAdvancedConfig> advanced = std::nullopt, double stopTimeoutSeconds = 3);
  static const ASRPreferences& defaults();
  static double normalizedStopTimeout(double seconds);

  // The primary language: the first of `languages`, empty when there is none.
  std::string language() const { return languages.empty() ? std::string() : languages.front(); }
  // Trimmed; empty clears the list, otherwise replaces (or becomes) the first element.
  void setLanguage(const std::string& code);

  // The selected engines that can run now, in display order.
  std::vector<ASREngine> resolvedRunnableEngines() const;
  std::vector<ASREngine> orderedSelectedEngines() const { return resolvedRunnableEngines(); }
  ASREngine primaryEngine() const;
  ASREngine legacyEngine() const { return primaryEngine(); }
  // The engines a recording starts with: the own cloud is swapped for a local engine when
  // it has no device credential or its credit ran out.
  std::vector<ASREngine> enginesForSession() const;
  // Throws PreferencesError::noEngineSelected for an empty selection.
  void validate() const;

  bool operator==(const ASRPreferences&) const = default;
};

struct TextInjectionPreferences {
  bool autoInject = true;
  int64_t injectionDelay = 0;
  bool restoreClipboard = true;

  bool operator==(const TextInjectionPreferences&) const = default;
};

struct AIEnhancementPreferences {
  static constexpr int kDefaultShortTextSkipThreshold = 8;
  static constexpr int kShortTextSkipThresholdMin = 0;
  static constexpr int kShortTextSkipThresholdMax = 20;

  bool userEnabled = true;
  bool useAppleFoundationModel = false;
  bool audioSecondPassEnabled = true;
  std::set<AIProviderConfigID> selectedModelIds;
  std::map<std::string, AIProviderAccount> providerAccounts;  // provider raw value -> account
  std::map<std::string, AIProviderConfig> modelConfigs;       // storage key -> configuration
  std::set<std::string> notifiedLocalMLXModelIDs;
  std::set<std::string> ignoredLocalMLXModelIDs;
  std::string promptText;

  static const AIEnhancementPreferences& defaults();
  static int clampShortTextSkipThreshold(int64_t value);

  int shortTextSkipThreshold() const { return shortTextSkipThreshold_; }
  void setShortTextSkipThreshold(int64_t value) { shortTextSkipThreshold_ = clampShortTextSkipThreshold(value); }

  bool enabled() const { return userEnabled && (!selectedModelIds.empty() || useAppleFoundationModel); }
  // The selected configurations that exist and are verified, in provider order.
  std::vector<AIProviderConfig> orderedSelectedConfigs() const;
  std::optional<AIProviderConfig> primaryConfig() const;
  bool hasSelectedConfig() const { return !selectedModelIds.empty(); }

  bool operator==(const AIEnhancementPreferences&) const = default;

 private:
  int shortTextSkipThreshold_ = kDefaultShortTextSkipThreshold;
};

struct UIPreferences {
  InterfaceLanguage interfaceLanguage = InterfaceLanguage::system;
  bool showWindowOnLaunch = false;
  bool showMenuBarIcon = true;
  bool enableNotifications = false;
  std::set<NotificationType> notificationTypes;
  bool launchAtLogin = false;
  int64_t processingTimeoutSeconds = 3;
  LiquidGlassStyle liquidGlassStyle = LiquidGlassStyle::regular;
  bool developerModeEnabled = false;
  bool developerShowOnboardingOnLaunch = true;
  MenuBarQuickEntryDestination menuBarQuickEntry = MenuBarQuickEntryDestination::historyDaily;
  bool onboardingCompleted = false;
  std::optional<std::string> onboardingStageRawValue;

  bool operator==(const UIPreferences&) const = default;
};

struct PrivacyPreferences {
  AudioSaveStrategy audioSaveStrategy = AudioSaveStrategy::always;
  int64_t historyRetentionDays = 30;
  bool autoCleanFailedSessions = true;
  int64_t autoCleanThresholdDays = 7;

  bool operator==(const PrivacyPreferences&) const = default;
};

// A value; any thread. The preferences manager keeps the current copy and stores it as
// one JSON document; every reader holds its own copy.
struct UserPreferences {
  AudioPreferences audio;
  ASRPreferences asr = ASRPreferences::defaults();
  TextInjectionPreferences textInjection;
  AIEnhancementPreferences aiEnhancement = AIEnhancementPreferences::defaults();
  std::optional<MeetingPreferences> meeting;
  std::optional<InputCompletionPreferences> inputCompletion;
  std::optional<MemoryPreferences> memory;
  UIPreferences ui;
  PrivacyPreferences privacy;

  static const UserPreferences& defaults();
  // The defaults with rewriting through the on-device model when the system offers one,
  // and rewriting switched off when it does not.
  static UserPreferences firstInstall(bool appleIntelligenceSupported);

  // The stop time-out in milliseconds; no limit is 600 000.
  int64_t processingTimeoutMs() const;
  std::string autoSelectedDeepgramModel() const;
  bool isMenuBarQuickEntryAvailable(MenuBarQuickEntryDestination destination) const;

  // The document as bytes (compact) and back; decoding throws SharedError::decodingFailed
  // or UnknownRawValueError when a present record is malformed.
  std::string encoded() const;
  static UserPreferences decode(std::string_view bytes);

  bool operator==(const UserPreferences&) const = default;
};

// The stored document: snake_case keys; dates as seconds since 2001-01-01. Every
// top-level key is optional on read and takes its section's default; within audio,
// text injection and privacy the settings are required, within the others each key has
// its default. A present value of the wrong type, or an enumeration string that is no
// raw value, fails the whole document (unknown engine names are dropped instead).
void to_json(nlohmann::json& j, const UserPreferences& p);
void from_json(const nlohmann::json& j, UserPreferences& p);
// The sections on their own, as they appear inside the document.
void to_json(nlohmann::json& j, const AudioPreferences& p);
void from_json(const nlohmann::json& j, AudioPreferences& p);
void to_json(nlohmann::json& j, const ASRPreferences& p);
void from_json(const nlohmann::json& j, ASRPreferences& p);
void to_json(nlohmann::json& j, const TextInjectionPreferences& p);
void from_json(const nlohmann::json& j, TextInjectionPreferences& p);
void to_json(nlohmann::json& j, const AIEnhancementPreferences& p);
void from_json(const nlohmann::json& j, AIEnhancementPreferences& p);
void to_json(nlohmann::json& j, const UIPreferences& p);
void from_json(const nlohmann::json& j, UIPreferences& p);
void to_json(nlohmann::json& j, const PrivacyPreferences& p);
void from_json(const nlohmann::json& j, PrivacyPreferences& p);

}  // namespace parlix
