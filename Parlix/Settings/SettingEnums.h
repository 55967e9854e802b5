// The enumerations of the audio, privacy and interface settings, stored by raw value.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

enum class AudioInputSelectionMode { systemDefault, manual };
enum class AudioQuality { standard };
enum class AudioSaveStrategy { never, onFailureOnly, always };
enum class LiquidGlassStyle { regular, clear };
enum class NotificationType { transcriptionComplete, error, aiEnhancementComplete };
// The settings or history page that the menu-bar quick entry opens.
enum class MenuBarQuickEntryDestination {
  general, asr, inputCompletion, meeting, advanced, about, aiModel, aiProvider, aiPrompt,
  memorySettings, memoryWorkspace, historyDaily, historyMeeting, historyInputCompletion,
};

inline constexpr EnumTable<AudioInputSelectionMode, 2> kAudioInputSelectionModeTable{{{
    {AudioInputSelectionMode::systemDefault, "system_default"},
    {AudioInputSelectionMode::manual, "manual"},
}}};
inline constexpr EnumTable<AudioQuality, 1> kAudioQualityTable{{{{AudioQuality::standard, "standard"}}}};
inline constexpr EnumTable<AudioSaveStrategy, 3> kAudioSaveStrategyTable{{{
    {AudioSaveStrategy::never, "never"},
    {AudioSaveStrategy::onFailureOnly, "onFailureOnly"},
    {AudioSaveStrategy::always, "always"},
}}};
inline constexpr EnumTable<LiquidGlassStyle, 2> kLiquidGlassStyleTable{{{
    {LiquidGlassStyle::regular, "regular"},
    {LiquidGlassStyle::clear, "clear"},
}}};
inline constexpr EnumTable<NotificationType, 3> kNotificationTypeTable{{{
    {NotificationType::transcriptionComplete, "transcriptionComplete"},
    {NotificationType::error, "error"},
    {NotificationType::aiEnhancementComplete, "aiEnhancementComplete"},
}}};
inline constexpr EnumTable<MenuBarQuickEntryDestination, 14> kMenuBarQuickEntryDestinationTable{{{
    {MenuBarQuickEntryDestination::general, "general"},
    {MenuBarQuickEntryDestination::asr, "asr"},
    {MenuBarQuickEntryDestination::inputCompletion, "input_completion"},
    {MenuBarQuickEntryDestination::meeting, "meeting"},
    {MenuBarQuickEntryDestination::advanced, "advanced"},
    {MenuBarQuickEntryDestination::about, "about"},
    {MenuBarQuickEntryDestination::aiModel, "ai_model"},
    {MenuBarQuickEntryDestination::aiProvider, "ai_provider"},
    {MenuBarQuickEntryDestination::aiPrompt, "ai_prompt"},
    {MenuBarQuickEntryDestination::memorySettings, "memory_settings"},
    {MenuBarQuickEntryDestination::memoryWorkspace, "memory_workspace"},
    {MenuBarQuickEntryDestination::historyDaily, "history_daily"},
    {MenuBarQuickEntryDestination::historyMeeting, "history_meeting"},
    {MenuBarQuickEntryDestination::historyInputCompletion, "history_input_completion"},
}}};

// Display texts (Simplified-Chinese source texts, looked up when shown). Any thread.
struct SettingEnums {
  static std::string_view displayName(AudioInputSelectionMode mode);
  static std::string_view description(AudioInputSelectionMode mode);
  static std::string_view displayName(AudioQuality quality);
  static int sampleRate(AudioQuality) { return 16000; }
  static std::string_view displayName(AudioSaveStrategy strategy);
  static std::string_view displayName(LiquidGlassStyle style);
  static std::string_view displayName(NotificationType type);
  // The breadcrumb of page titles, one or two entries.
  static std::vector<std::string_view> titlePath(MenuBarQuickEntryDestination destination);
};

// Raw values as bare strings. AudioInputSelectionMode reads every string but "manual" as
// systemDefault; AudioQuality reads any value at all as standard; the others throw
// UnknownRawValueError for a string that is none of their raw values.
void to_json(nlohmann::json& j, AudioInputSelectionMode value);
void from_json(const nlohmann::json& j, AudioInputSelectionMode& value);
void to_json(nlohmann::json& j, AudioQuality value);
void from_json(const nlohmann::json& j, AudioQuality& value);
void to_json(nlohmann::json& j, AudioSaveStrategy value);
void from_json(const nlohmann::json& j, AudioSaveStrategy& value);
void to_json(nlohmann::json& j, LiquidGlassStyle value);
void from_json(const nlohmann::json& j, LiquidGlassStyle& value);
void to_json(nlohmann::json& j, NotificationType value);
void from_json(const nlohmann::json& j, NotificationType& value);
void to_json(nlohmann::json& j, MenuBarQuickEntryDestination value);
void from_json(const nlohmann::json& j, MenuBarQuickEntryDestination& value);

}  // namespace parlix
