// The meeting part of the user's settings: capture switches, the meeting's recognition
// choice and how its minutes are generated.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Parlix/Settings/AIProviderConfig.h"
#include "Parlix/Settings/ASREngine.h"
#include "Parlix/Settings/InterfaceLanguage.h"
#include "Shared/Foundation/EnumTable.h"

namespace parlix {

enum class MeetingASRMode { inheritDaily, custom };
enum class MeetingAIMode { inheritDaily, custom, disabled };

inline constexpr EnumTable<MeetingASRMode, 2> kMeetingASRModeTable{{{
    {MeetingASRMode::inheritDaily, "inherit_daily"},
    {MeetingASRMode::custom, "custom"},
}}};
inline constexpr EnumTable<MeetingAIMode, 3> kMeetingAIModeTable{{{
    {MeetingAIMode::inheritDaily, "inherit_daily"},
    {MeetingAIMode::custom, "custom"},
    {MeetingAIMode::disabled, "disabled"},
}}};

// A value. custom uses `engine`; an engine read from storage stays whatever the mode.
struct MeetingASRPreferences {
  MeetingASRMode mode = MeetingASRMode::inheritDaily;
  std::optional<ASREngine> engine;

  bool operator==(const MeetingASRPreferences&) const = default;
};

// A value; promptVersion is at least 1.
struct MeetingAIPreferences {
  static constexpr int64_t currentPromptVersion = 1;
  static constexpr std::string_view kPromptKey = "prompt.meeting_minutes.body";

  MeetingAIMode mode = MeetingAIMode::inheritDaily;
  std::set<AIProviderConfigID> selectedModelIds;
  bool useAppleFoundationModel = false;
  std::string promptText;
  int64_t promptVersion = 1;

  // Stores a version below 2 as 1.
  static MeetingAIPreferences make(MeetingAIMode mode, std::set<AIProviderConfigID> selectedModelIds,
                                   bool useAppleFoundationModel, std::string promptText, int64_t promptVersion);
  // The built-in minutes prompt (Simplified-Chinese source text).
  static const std::string& sourcePromptText();
  // The built-in minutes prompt in a language.
  static std::string defaultPromptText(InterfaceLanguage language);
  // Equal, as a plain string, to the built-in prompt of any supported language.
  static bool isBuiltInDefaultPromptText(std::string_view text);
  // Built once, in the system language of that moment.
  static const MeetingAIPreferences& defaults();

  bool operator==(const MeetingAIPreferences&) const = default;
};

// A value; a missing meeting record stands for defaults().
struct MeetingPreferences {
  MeetingASRPreferences asr;
  MeetingAIPreferences ai = MeetingAIPreferences::defaults();
  bool enabled = false;
  bool autoCaptureEnabled = false;

  static const MeetingPreferences& defaults();

  bool operator==(const MeetingPreferences&) const = default;
};

// Every key written ("engine" only when set). Reading is tolerant key by key: unknown
// modes read as inherit_daily, an unknown engine as none, custom without an engine as
// inherit_daily, "enabled" absent follows "auto_capture_enabled"; any other wrong shape
// throws SharedError::decodingFailed.
void to_json(nlohmann::json& j, const MeetingASRPreferences& p);
void from_json(const nlohmann::json& j, MeetingASRPreferences& p);
void to_json(nlohmann::json& j, const MeetingAIPreferences& p);
void from_json(const nlohmann::json& j, MeetingAIPreferences& p);
void to_json(nlohmann::json& j, const MeetingPreferences& p);
void from_json(const nlohmann::json& j, MeetingPreferences& p);

}  // namespace parlix
