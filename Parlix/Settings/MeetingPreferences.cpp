// Meeting preferences: the built-in minutes prompt, defaults and the tolerant JSON form.
#include "Parlix/Settings/MeetingPreferences.h"

#include <nlohmann/json.hpp>

#include "Parlix/Settings/AppLocalization.h"
#include "Shared/Foundation/JsonFields.h"

namespace parlix {
namespace {

template <class E, std::size_t N>
E lenientMode(const nlohmann::json& j, const char* key, const EnumTable<E, N>& table, E fallback) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return fallback;
  return table.parse(it->get_ref<const std::string&>()).value_or(fallback);
}

void requireObject(const nlohmann::json& j, const char* what) {
  if (!j.is_object()) throw SharedError::decodingFailed(std::string(what) + ": expected an object");
}

}  // namespace

MeetingAIPreferences MeetingAIPreferences::make(MeetingAIMode mode, std::set<AIProviderConfigID> selectedModelIds,
                                                bool useAppleFoundationModel, std::string promptText,
                                                int64_t promptVersion) {
  return {mode, std::move(selectedModelIds), useAppleFoundationModel, std::move(promptText),
          promptVersion < 2 ? 1 : promptVersion};
}

const std::string& MeetingAIPreferences::sourcePromptText() {
  static const std::string text =
      "请根据会议原始转写整理一份可直接归档的会议纪要。\n"
      "\n"
      "会议信息：\n"
      "- 会议来源：{{meeting_app}}\n"
      "- 窗口标题：{{meeting_title}}\n"
      "- 开始时间：{{start_time}}\n"
      "- 结束时间：{{end_time}}\n"
      "- 会议时长：{{duration}}\n"
      "\n"
      "整理要求：\n"
      "- 原始会议记录由 Parlix 单独保存。你只输出整理后的纪要，不要重复粘贴完整原文。\n"
      "- 只基于原始转写整理，不要编造参会人、结论、日期、数字、负责人或待办事项。\n"
      "- 保留人名、产品名、项目名、数字、链接、英文术语和代码样式文本。\n"
      "- 可以修正明显 ASR 错误，但不得改变事实。\n"
      "- 信息无法确认时写“未确认”或省略。\n"
      "- 使用会议主要语言输出。\n"
      "- 输出 Markdown，不要包裹代码块。\n"
      "\n"
      "# 会议纪要\n"
      "\n"
      "## 摘要\n"
      "用 3-6 条 bullet 概括最重要内容。\n"
      "\n"
      "## 关键讨论\n"
      "按主题归纳，每个主题包含讨论点、背景、分歧或待确认点。\n"
      "\n"
      "## 决议\n"
      "列出已明确达成的决定；没有明确决议时写“无明确决议”。\n"
      "\n"
      "## 待办事项\n"
      "| 事项 | 负责人 | 截止时间 | 备注 |\n"
      "| --- | --- | --- | --- |\n"
      "负责人或截止时间未提及时写“未指定”。\n"
      "\n"
      "## 风险与待确认\n"
      "列出后续需要确认的问题、风险、依赖或开放事项。\n"
      "\n"
      "## 原始记录状态\n"
      "写一句话说明：原始转写已保留在本次会议记录中。";
  return text;
}

std::string MeetingAIPreferences::defaultPromptText(InterfaceLanguage language) {
  return AppLocalization::string(kPromptKey, sourcePromptText(), language);
}

bool MeetingAIPreferences::isBuiltInDefaultPromptText(std::string_view text) {
  for (InterfaceLanguage language : InterfaceLanguages::supportedLanguages()) {
    if (defaultPromptText(language) == text) return true;
  }
  return false;
}

const MeetingAIPreferences& MeetingAIPreferences::defaults() {
  static const MeetingAIPreferences value = make(MeetingAIMode::inheritDaily, {}, false,
                                                 defaultPromptText(InterfaceLanguage::system), 1);
  return value;
}

const MeetingPreferences& MeetingPreferences::defaults() {
  static const MeetingPreferences value{};
  return value;
}

void to_json(nlohmann::json& j, const MeetingASRPreferences& p) {
  j = nlohmann::json::object();
  j["mode"] = std::string(kMeetingASRModeTable.raw(p.mode));
  if (p.engine) j["engine"] = *p.engine;
}

void from_json(const nlohmann::json& j, MeetingASRPreferences& p) {
  requireObject(j, "MeetingASRPreferences");
  const MeetingASRMode mode = lenientMode(j, "mode", kMeetingASRModeTable, MeetingASRMode::inheritDaily);
  p.engine.reset();
  if (const auto it = j.find("engine"); it != j.end() && it->is_string()) {
    p.engine = ASREngines::fromRawValue(it->get_ref<const std::string&>());
  }
  p.mode = mode == MeetingASRMode::custom && p.engine ? MeetingASRMode::custom : MeetingASRMode::inheritDaily;
}

void to_json(nlohmann::json& j, const MeetingAIPreferences& p) {
  j = nlohmann::json::object();
  j["mode"] = std::string(kMeetingAIModeTable.raw(p.mode));
  j["selected_model_ids"] = p.selectedModelIds;
  j["use_apple_foundation_model"] = p.useAppleFoundationModel;
  j["prompt_text"] = p.promptText;
  j["prompt_version"] = p.promptVersion;
}

void from_json(const nlohmann::json& j, MeetingAIPreferences& p) {
  requireObject(j, "MeetingAIPreferences");
  const auto ids = optionalField<std::vector<AIProviderConfigID>>(j, "selected_model_ids");
  p = MeetingAIPreferences::make(
      lenientMode(j, "mode", kMeetingAIModeTable, MeetingAIMode::inheritDaily),
      ids ? std::set<AIProviderConfigID>(ids->begin(), ids->end()) : std::set<AIProviderConfigID>{},
      optionalField<bool>(j, "use_apple_foundation_model").value_or(false),
      optionalField<std::string>(j, "prompt_text").value_or(MeetingAIPreferences::defaultPromptText(InterfaceLanguage::system)),
      optionalField<int64_t>(j, "prompt_version").value_or(1));
}

void to_json(nlohmann::json& j, const MeetingPreferences& p) {
  j = nlohmann::json::object();
  j["asr"] = p.asr;
  j["ai"] = p.ai;
  j["enabled"] = p.enabled;
  j["auto_capture_enabled"] = p.autoCaptureEnabled;
}

void from_json(const nlohmann::json& j, MeetingPreferences& p) {
  requireObject(j, "MeetingPreferences");
  p.asr = optionalField<MeetingASRPreferences>(j, "asr").value_or(MeetingASRPreferences{});
  p.ai = optionalField<MeetingAIPreferences>(j, "ai").value_or(MeetingAIPreferences::defaults());
  const auto autoCapture = optionalField<bool>(j, "auto_capture_enabled");
  p.autoCaptureEnabled = autoCapture.value_or(false);
  p.enabled = optionalField<bool>(j, "enabled").value_or(autoCapture.value_or(false));
}

}  // namespace parlix
