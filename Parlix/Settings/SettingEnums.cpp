// Display texts and JSON of the setting enumerations.
#include "Parlix/Settings/SettingEnums.h"

#include <string>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {

std::string_view SettingEnums::displayName(AudioInputSelectionMode mode) {
  return mode == AudioInputSelectionMode::manual ? "指定设备" : "系统默认";
}

std::string_view SettingEnums::description(AudioInputSelectionMode mode) {
  return mode == AudioInputSelectionMode::manual ? "始终使用你选择的麦克风。" : "跟随 macOS 当前输入设备。";
}

std::string_view SettingEnums::displayName(AudioQuality) { return "标准（16 kHz）"; }

std::string_view SettingEnums::displayName(AudioSaveStrategy strategy) {
  switch (strategy) {
    case AudioSaveStrategy::never: return "永不保存";
    case AudioSaveStrategy::onFailureOnly: return "仅在失败时保存";
    case AudioSaveStrategy::always: return "总是保存";
  }
  return "";
}

std::string_view SettingEnums::displayName(LiquidGlassStyle style) {
  return style == LiquidGlassStyle::clear ? "清澈（Clear）" : "标准（Regular）";
}

std::string_view SettingEnums::displayName(NotificationType type) {
  switch (type) {
    case NotificationType::transcriptionComplete: return "转录完成";
    case NotificationType::error: return "错误提示";
    case NotificationType::aiEnhancementComplete: return "AI 增强完成";
  }
  return "";
}

std::vector<std::string_view> SettingEnums::titlePath(MenuBarQuickEntryDestination destination) {
  using D = MenuBarQuickEntryDestination;
  switch (destination) {
    case D::general: return {"常规设置"};
    case D::asr: return {"语音识别"};
    case D::inputCompletion: return {"回复建议"};
    case D::meeting: return {"会议记录"};
    case D::advanced: return {"高级"};
    case D::about: return {"关于"};
    case D::aiModel: return {"AI 增强", "模型"};
    case D::aiProvider: return {"AI 增强", "供应商"};
    case D::aiPrompt: return {"AI 增强", "提示词"};
    case D::memorySettings: return {"记忆", "记忆设置"};
    case D::memoryWorkspace: return {"记忆", "记忆星空"};
    case D::historyDaily: return {"历史记录", "日常会话"};
    case D::historyMeeting: return {"历史记录", "会议记录"};
    case D::historyInputCompletion: return {"历史记录", "回复建议"};
  }
  return {};
}

void to_json(nlohmann::json& j, AudioInputSelectionMode value) {
  j = std::string(kAudioInputSelectionModeTable.raw(value));
}

void from_json(const nlohmann::json& j, AudioInputSelectionMode& value) {
  if (!j.is_string()) throw SharedError::decodingFailed("AudioInputSelectionMode: expected a string");
  value = j.get_ref<const std::string&>() == "manual" ? AudioInputSelectionMode::manual
                                                      : AudioInputSelectionMode::systemDefault;
}

void to_json(nlohmann::json& j, AudioQuality value) { j = std::string(kAudioQualityTable.raw(value)); }
void from_json(const nlohmann::json&, AudioQuality& value) { value = AudioQuality::standard; }

void to_json(nlohmann::json& j, AudioSaveStrategy value) { j = std::string(kAudioSaveStrategyTable.raw(value)); }
void from_json(const nlohmann::json& j, AudioSaveStrategy& value) {
  value = rawValueFromJson(j, kAudioSaveStrategyTable, "AudioSaveStrategy");
}

void to_json(nlohmann::json& j, LiquidGlassStyle value) { j = std::string(kLiquidGlassStyleTable.raw(value)); }
void from_json(const nlohmann::json& j, LiquidGlassStyle& value) {
  value = rawValueFromJson(j, kLiquidGlassStyleTable, "LiquidGlassStyle");
}

void to_json(nlohmann::json& j, NotificationType value) { j = std::string(kNotificationTypeTable.raw(value)); }
void from_json(const nlohmann::json& j, NotificationType& value) {
  value = rawValueFromJson(j, kNotificationTypeTable, "NotificationType");
}

void to_json(nlohmann::json& j, MenuBarQuickEntryDestination value) {
  j = std::string(kMenuBarQuickEntryDestinationTable.raw(value));
}
void from_json(const nlohmann::json& j, MenuBarQuickEntryDestination& value) {
  value = rawValueFromJson(j, kMenuBarQuickEntryDestinationTable, "MenuBarQuickEntryDestination");
}

}  // namespace parlix
