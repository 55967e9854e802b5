// The settings record: defaults, derived values and the stored JSON document with its
// legacy keys and lenient reading rules.
#include "Parlix/Settings/UserPreferences.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "Parlix/Settings/CustomPrompt.h"
#include "Parlix/Settings/ParlixCloudAccountState.h"
#include "Shared/ASR/ASRModelSeriesRegistry.h"
#include "Shared/ASR/DeepgramModelSelector.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Records/HistoryRecord.h"
#include "Shared/System/SystemCapabilities.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using json = nlohmann::json;

void requireObject(const json& j, const char* what) {
  if (!j.is_object()) throw SharedError::decodingFailed(std::string(what) + ": expected an object");
}

template <class T>
T valueOr(const json& j, const char* key, T fallback) {
  return optionalField<T>(j, key).value_or(std::move(fallback));
}

std::optional<std::vector<std::string>> stringArray(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : *it) {
    if (!element.is_string()) return std::nullopt;
    out.push_back(element.get<std::string>());
  }
  return out;
}

std::optional<std::string> lenientString(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<ASREngine> engineFromStored(std::string raw) {
  if (raw == "qwenASRSwiftSimulated") raw = "qwenASRSwiftStreaming";
  return ASREngines::fromRawValue(raw);
}

template <class E, std::size_t N>
std::set<E> rawValueSet(const json& j, const char* key, const EnumTable<E, N>& table) {
  std::set<E> out;
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return out;
  if (!it->is_array()) throw SharedError::decodingFailed(std::string("wrong type for key \"") + key + "\"");
  for (const auto& element : *it) out.insert(rawValueFromJson(element, table, std::string("key \"") + key + "\""));
  return out;
}

template <class E, std::size_t N>
json rawValueArray(const std::set<E>& values, const EnumTable<E, N>& table) {
  json out = json::array();
  for (E value : values) out.push_back(std::string(table.raw(value)));
  return out;
}

}  // namespace

// ---- audio ----

void to_json(json& j, const AudioPreferences& p) {
  j = json::object();
  putOptional(j, "input_device_id", p.inputDeviceID);
  if (p.inputSelectionMode) j["input_selection_mode"] = *p.inputSelectionMode;
  j["quality"] = p.quality;
  j["vad_sensitivity"] = p.vadSensitivity;
  j["enable_buffering"] = p.enableBuffering;
}

void from_json(const json& j, AudioPreferences& p) {
  requireObject(j, "AudioPreferences");
  p.inputDeviceID = optionalField<std::string>(j, "input_device_id");
  p.inputSelectionMode = optionalField<AudioInputSelectionMode>(j, "input_selection_mode");
  if (!j.contains("quality")) throw SharedError::decodingFailed("missing key \"quality\"");
  p.quality = AudioQuality::standard;
  p.vadSensitivity = requiredField<double>(j, "vad_sensitivity");
  p.enableBuffering = requiredField<bool>(j, "enable_buffering");
}

// ---- speech recognition ----

void to_json(json& j, const ASRPreferences& p) {
  j = json::object();
  json engines = json::array();
  for (ASREngine engine : p.selectedEngines) engines.push_back(engine);
  j["selected_engines"] = std::move(engines);
  j["languages"] = p.languages;
  j["language"] = p.language();
  putOptional(j, "model_id", p.modelId);
  putOptional(j, "engine_model_ids", p.engineModelIds);
  putOptional(j, "custom_endpoint", p.customEndpoint);
  putOptional(j, "api_key_keychain_id", p.apiKeyKeychainID);
  putOptional(j, "engine_api_key_keychain_ids", p.engineApiKeyKeychainIDs);
  if (!p.verificationStatuses.empty()) j["verification_statuses"] = p.verificationStatuses;
  j["advanced"] = ASRAdvancedConfig::resolvingUserPreferences(p.advanced);
  j["failover_enabled"] = p.failoverEnabled;
  j["stop_timeout_seconds"] = p.stopTimeoutSeconds;
}

void from_json(const json& j, ASRPreferences& p) {
  requireObject(j, "ASRPreferences");
  p = ASRPreferences{};
  p.selectedEngines.clear();
  for (const auto& raw : stringArray(j, "selected_engines").value_or(std::vector<std::string>{})) {
    if (auto engine = engineFromStored(raw)) p.selectedEngines.insert(*engine);
  }
  if (p.selectedEngines.empty()) {
    const auto legacy = lenientString(j, "engine");
    const auto engine = legacy ? engineFromStored(*legacy) : std::nullopt;
    p.selectedEngines = {engine.value_or(ASREngines::defaultForSystem())};
  }
  if (auto languages = stringArray(j, "languages")) {
    p.languages = std::move(*languages);
  } else if (auto legacy = lenientString(j, "language"); legacy && !legacy->empty()) {
    p.languages = {*legacy};
  } else {
    p.languages = {"zh-CN"};
  }
  p.modelId = optionalField<std::string>(j, "model_id");
  p.engineModelIds = optionalMapField<std::string>(j, "engine_model_ids");
  p.modelCapabilities = optionalField<ASRDeclaredCapabilities>(j, "model_capabilities");
  p.customEndpoint = optionalField<std::string>(j, "custom_endpoint");
  p.apiKeyKeychainID = optionalField<std::string>(j, "api_key_keychain_id");
  p.engineApiKeyKeychainIDs = optionalMapField<std::string>(j, "engine_api_key_keychain_ids");
  p.verificationStatuses =
      optionalMapField<VerificationStatus>(j, "verification_statuses").value_or(std::map<std::string, VerificationStatus>{});
  p.advanced = ASRAdvancedConfig::resolvingUserPreferences(optionalField<ASRAdvancedConfig>(j, "advanced"));
  p.failoverEnabled = valueOr<bool>(j, "failover_enabled", false);
  p.stopTimeoutSeconds = ASRPreferences::normalizedStopTimeout(valueOr<double>(j, "stop_timeout_seconds", 3));
  const bool noEngineModels = !p.engineModelIds || p.engineModelIds->empty();
  if (noEngineModels && p.modelId && !p.modelId->empty()) {
    p.engineModelIds = std::map<std::string, std::string>{
        {std::string(ASREngines::rawValue(p.primaryEngine())), *p.modelId}};
  }
}

// ---- text injection ----

void to_json(json& j, const TextInjectionPreferences& p) {
  j = {{"auto_inject", p.autoInject}, {"injection_delay", p.injectionDelay}, {"restore_clipboard", p.restoreClipboard}};
}

void from_json(const json& j, TextInjectionPreferences& p) {
  requireObject(j, "TextInjectionPreferences");
  p.autoInject = requiredField<bool>(j, "auto_inject");
  p.injectionDelay = requiredField<int64_t>(j, "injection_delay");
  p.restoreClipboard = requiredField<bool>(j, "restore_clipboard");
}

// ---- AI enhancement ----

void to_json(json& j, const AIEnhancementPreferences& p) {
  j = json::object();
  j["user_enabled"] = p.userEnabled;
  j["use_apple_foundation_model"] = p.useAppleFoundationModel;
  j["audio_second_pass_enabled"] = p.audioSecondPassEnabled;
  j["selected_model_ids"] = p.selectedModelIds;
  j["provider_accounts"] = p.providerAccounts;
  j["model_configs"] = p.modelConfigs;
  j["notified_local_mlx_model_ids"] = p.notifiedLocalMLXModelIDs;
  j["ignored_local_mlx_model_ids"] = p.ignoredLocalMLXModelIDs;
  j["prompt_text"] = p.promptText;
  j["short_text_skip_threshold"] = p.shortTextSkipThreshold();
}

void from_json(const json& j, AIEnhancementPreferences& p) {
  requireObject(j, "AIEnhancementPreferences");
  p = AIEnhancementPreferences::defaults();
  p.userEnabled = valueOr<bool>(j, "user_enabled", true);
  p.useAppleFoundationModel = valueOr<bool>(j, "use_apple_foundation_model", false);
  p.audioSecondPassEnabled = valueOr<bool>(j, "audio_second_pass_enabled", true);
  const auto ids = valueOr<std::vector<AIProviderConfigID>>(j, "selected_model_ids", {});
  p.selectedModelIds = std::set<AIProviderConfigID>(ids.begin(), ids.end());
  p.providerAccounts = optionalMapField<AIProviderAccount>(j, "provider_accounts").value_or(std::map<std::string, AIProviderAccount>{});
  p.modelConfigs = optionalMapField<AIProviderConfig>(j, "model_configs").value_or(std::map<std::string, AIProviderConfig>{});
  const auto notified = valueOr<std::vector<std::string>>(j, "notified_local_mlx_model_ids", {});
  p.notifiedLocalMLXModelIDs = std::set<std::string>(notified.begin(), notified.end());
  const auto ignored = valueOr<std::vector<std::string>>(j, "ignored_local_mlx_model_ids", {});
  p.ignoredLocalMLXModelIDs = std::set<std::string>(ignored.begin(), ignored.end());
  if (auto prompt = optionalField<std::string>(j, "prompt_text")) p.promptText = std::move(*prompt);
  p.setShortTextSkipThreshold(valueOr<int64_t>(j, "short_text_skip_threshold", AIEnhancementPreferences::kDefaultShortTextSkipThreshold));
}

// ---- interface ----

void to_json(json& j, const UIPreferences& p) {
  j = json::object();
  j["interface_language"] = p.interfaceLanguage;
  j["show_window_on_launch"] = p.showWindowOnLaunch;
  j["show_menu_bar_icon"] = p.showMenuBarIcon;
  j["enable_notifications"] = p.enableNotifications;
  j["notification_types"] = rawValueArray(p.notificationTypes, kNotificationTypeTable);
  j["launch_at_login"] = p.launchAtLogin;
  j["processing_timeout_seconds"] = p.processingTimeoutSeconds;
  j["liquid_glass_style"] = p.liquidGlassStyle;
  j["developer_mode_enabled"] = p.developerModeEnabled;
  j["developer_show_onboarding_on_launch"] = p.developerShowOnboardingOnLaunch;
  j["menu_bar_quick_entry"] = p.menuBarQuickEntry;
  j["onboarding_completed"] = p.onboardingCompleted;
  putOptional(j, "onboarding_stage", p.onboardingStageRawValue);
}

void from_json(const json& j, UIPreferences& p) {
  requireObject(j, "UIPreferences");
  const UIPreferences d;
  p.interfaceLanguage = optionalRawValue(j, "interface_language", kInterfaceLanguageTable).value_or(d.interfaceLanguage);
  p.showWindowOnLaunch = valueOr<bool>(j, "show_window_on_launch", d.showWindowOnLaunch);
  p.showMenuBarIcon = valueOr<bool>(j, "show_menu_bar_icon", d.showMenuBarIcon);
  p.enableNotifications = valueOr<bool>(j, "enable_notifications", d.enableNotifications);
  p.notificationTypes = rawValueSet(j, "notification_types", kNotificationTypeTable);
  p.launchAtLogin = valueOr<bool>(j, "launch_at_login", d.launchAtLogin);
  p.processingTimeoutSeconds = valueOr<int64_t>(j, "processing_timeout_seconds", d.processingTimeoutSeconds);
  p.liquidGlassStyle = optionalRawValue(j, "liquid_glass_style", kLiquidGlassStyleTable).value_or(d.liquidGlassStyle);
  p.developerModeEnabled = valueOr<bool>(j, "developer_mode_enabled", d.developerModeEnabled);
  p.developerShowOnboardingOnLaunch =
      valueOr<bool>(j, "developer_show_onboarding_on_launch", d.developerShowOnboardingOnLaunch);
  p.menuBarQuickEntry =
      optionalRawValue(j, "menu_bar_quick_entry", kMenuBarQuickEntryDestinationTable).value_or(d.menuBarQuickEntry);
  p.onboardingCompleted = valueOr<bool>(j, "onboarding_completed", d.onboardingCompleted);
  p.onboardingStageRawValue = optionalField<std::string>(j, "onboarding_stage");
}

// ---- privacy ----

void to_json(json& j, const PrivacyPreferences& p) {
  j = json::object();
  j["audio_save_strategy"] = p.audioSaveStrategy;
  j["history_retention_days"] = p.historyRetentionDays;
  j["auto_clean_failed_sessions"] = p.autoCleanFailedSessions;
  j["auto_clean_threshold_days"] = p.autoCleanThresholdDays;
}

void from_json(const json& j, PrivacyPreferences& p) {
  requireObject(j, "PrivacyPreferences");
  p.audioSaveStrategy = requiredRawValue(j, "audio_save_strategy", kAudioSaveStrategyTable);
  p.historyRetentionDays = requiredField<int64_t>(j, "history_retention_days");
  p.autoCleanFailedSessions = requiredField<bool>(j, "auto_clean_failed_sessions");
  p.autoCleanThresholdDays = requiredField<int64_t>(j, "auto_clean_threshold_days");
}

// ---- ASRPreferences ----

ASRPreferences ASRPreferences::make(std::set<ASREngine> selectedEngines, std::vector<std::string> languages,
                                    std::optional<ASRAdvancedConfig> advanced, double stopTimeoutSeconds) {
  ASRPreferences p;
  p.selectedEngines = selectedEngines.empty() ? std::set<ASREngine>{ASREngines::defaultForSystem()}
                                              : std::move(selectedEngines);
  p.languages = std::move(languages);
  p.advanced = ASRAdvancedConfig::resolvingUserPreferences(advanced);
  p.stopTimeoutSeconds = normalizedStopTimeout(stopTimeoutSeconds);
  return p;
}

const ASRPreferences& ASRPreferences::defaults() {
  static const ASRPreferences value = make({}, {"zh-CN"});
  return value;
}

double ASRPreferences::normalizedStopTimeout(double seconds) {
  for (double option : stopTimeoutOptions) {
    if (seconds == option) return seconds;
  }
  return 3;
}

void ASRPreferences::setLanguage(const std::string& code) {
  const std::string trimmed(UnicodeText::trimmingWhitespaceAndNewlines(code));
  if (trimmed.empty()) {
    languages.clear();
  } else if (languages.empty()) {
    languages = {trimmed};
  } else {
    languages.front() = trimmed;
  }
}

std::vector<ASREngine> ASRPreferences::resolvedRunnableEngines() const {
  std::vector<ASREngine> out;
  for (ASREngine engine : ASREngines::availableEngines()) {
    if (selectedEngines.count(engine) && ASREngines::isRunnableOnCurrentSystem(engine)) out.push_back(engine);
  }
  return out;
}

ASREngine ASRPreferences::primaryEngine() const {
  const auto engines = resolvedRunnableEngines();
  return engines.empty() ? ASREngines::defaultForSystem() : engines.front();
}

std::vector<ASREngine> ASRPreferences::enginesForSession() const {
  auto engines = resolvedRunnableEngines();
  if (!selectedEngines.count(ASREngine::parlixCloud) || !ParlixCloudAccountState::isParlixCloudAvailable()) {
    return engines;
  }
  if (ParlixCloudAccountState::hasDeviceCredential() && !ParlixCloudAccountState::isCreditExhausted()) return engines;
  if (SystemCapabilities::meetsMinimumVersion("14.0") && Qwen3ASRPaths::isModelInstalled()) {
    return {ASREngine::qwenASRSwiftStreaming};
  }
  return {ASREngines::defaultForSystem()};
}

void ASRPreferences::validate() const {
  if (selectedEngines.empty()) throw PreferencesError::noEngineSelected();
}

// ---- AIEnhancementPreferences ----

const AIEnhancementPreferences& AIEnhancementPreferences::defaults() {
  static const AIEnhancementPreferences value = [] {
    AIEnhancementPreferences p;
    p.promptText = CustomPrompt::defaultPrompt(InterfaceLanguage::system).promptText;
    return p;
  }();
  return value;
}

int AIEnhancementPreferences::clampShortTextSkipThreshold(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, kShortTextSkipThresholdMin, kShortTextSkipThresholdMax));
}

std::vector<AIProviderConfig> AIEnhancementPreferences::orderedSelectedConfigs() const {
  std::vector<AIProviderConfig> out;
  for (const auto& id : selectedModelIds) {
    const auto it = modelConfigs.find(id.storageKey());
    if (it != modelConfigs.end() && it->second.isVerified) out.push_back(it->second);
  }
  std::stable_sort(out.begin(), out.end(), [](const AIProviderConfig& a, const AIProviderConfig& b) {
    return AIProviders::order(a.provider) < AIProviders::order(b.provider);
  });
  return out;
}

std::optional<AIProviderConfig> AIEnhancementPreferences::primaryConfig() const {
  auto configs = orderedSelectedConfigs();
  if (configs.empty()) return std::nullopt;
  return configs.front();
}

// ---- UserPreferences ----

const UserPreferences& UserPreferences::defaults() {
  static const UserPreferences value{};
  return value;
}

UserPreferences UserPreferences::firstInstall(bool appleIntelligenceSupported) {
  UserPreferences p = defaults();
  if (appleIntelligenceSupported) {
    p.aiEnhancement.useAppleFoundationModel = true;
  } else {
    p.aiEnhancement.userEnabled = false;
  }
  return p;
}

int64_t UserPreferences::processingTimeoutMs() const {
  if (asr.stopTimeoutSeconds <= 0) return static_cast<int64_t>(ASRPreferences::unboundedStopTimeoutSeconds * 1000);
  return static_cast<int64_t>(asr.stopTimeoutSeconds * 1000);
}

std::string UserPreferences::autoSelectedDeepgramModel() const {
  return DeepgramModelSelector::autoSelectedModel(asr.languages);
}

bool UserPreferences::isMenuBarQuickEntryAvailable(MenuBarQuickEntryDestination destination) const {
  using D = MenuBarQuickEntryDestination;
  switch (destination) {
    case D::inputCompletion: return ui.developerModeEnabled;
    case D::historyMeeting:
    case D::historyInputCompletion: {
      const auto tabs = HistoryRecordTabs::availableTabs(ui.developerModeEnabled,
                                                         inputCompletion && inputCompletion->enabled,
                                                         meeting && meeting->enabled);
      const auto wanted = destination == D::historyMeeting ? HistoryRecordTab::meeting : HistoryRecordTab::inputCompletion;
      return std::find(tabs.begin(), tabs.end(), wanted) != tabs.end();
    }
    case D::memoryWorkspace: return memory ? memory->enabled : MemoryPreferences::defaults().enabled;
    default: return true;
  }
}

std::string UserPreferences::encoded() const { return json(*this).dump(); }

UserPreferences UserPreferences::decode(std::string_view bytes) { return json::parse(bytes).get<UserPreferences>(); }

void to_json(json& j, const UserPreferences& p) {
  DateCodingScope dates(DateCoding::secondsSince2001);
  j = json::object();
  j["audio"] = p.audio;
  j["asr"] = p.asr;
  j["text_injection"] = p.textInjection;
  j["ai_enhancement"] = p.aiEnhancement;
  putOptional(j, "meeting", p.meeting);
  putOptional(j, "input_completion", p.inputCompletion);
  putOptional(j, "memory", p.memory);
  j["ui"] = p.ui;
  j["privacy"] = p.privacy;
}

void from_json(const json& j, UserPreferences& p) {
  DateCodingScope dates(DateCoding::secondsSince2001);
  requireObject(j, "UserPreferences");
  p = UserPreferences{};
  if (auto v = optionalField<AudioPreferences>(j, "audio")) p.audio = std::move(*v);
  if (auto v = optionalField<ASRPreferences>(j, "asr")) p.asr = std::move(*v);
  if (auto v = optionalField<TextInjectionPreferences>(j, "text_injection")) p.textInjection = std::move(*v);
  if (auto v = optionalField<AIEnhancementPreferences>(j, "ai_enhancement")) p.aiEnhancement = std::move(*v);
  p.meeting = optionalField<MeetingPreferences>(j, "meeting");
  p.inputCompletion = optionalField<InputCompletionPreferences>(j, "input_completion");
  p.memory = optionalField<MemoryPreferences>(j, "memory");
  if (auto v = optionalField<UIPreferences>(j, "ui")) p.ui = std::move(*v);
  if (auto v = optionalField<PrivacyPreferences>(j, "privacy")) p.privacy = std::move(*v);

  // A built-in prompt follows the interface language; a prompt the user wrote stays.
  if (CustomPrompt::isBuiltInDefaultPromptText(p.aiEnhancement.promptText)) {
    p.aiEnhancement.promptText = CustomPrompt::defaultPrompt(p.ui.interfaceLanguage).promptText;
  }
  if (p.meeting && MeetingAIPreferences::isBuiltInDefaultPromptText(p.meeting->ai.promptText)) {
    p.meeting->ai.promptText = MeetingAIPreferences::defaultPromptText(p.ui.interfaceLanguage);
    p.meeting->ai.promptVersion = 1;
  }
}

}  // namespace parlix
