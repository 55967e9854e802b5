// The built-in rewriting prompts and the prompt record's JSON.
#include "Parlix/Settings/CustomPrompt.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "Parlix/Settings/AppLocalization.h"
#include "Shared/Foundation/JsonFields.h"

namespace parlix {
namespace {

struct BuiltIn {
  const char* id;
  const char* titleKey;
  const char* title;
  const char* bodyKey;  // null: the text is fixed in every language
  const char* body;
  const char* icon;
  const char* descriptionKey;
  const char* description;
};

const BuiltIn kBuiltIns[] = {
    {"00000000-0000-0000-0000-000000000001", "prompt.general.title", "通用润色", "prompt.general.body",
     "你是我的文本秘书。请把这段语音转写整理成可以直接使用的成品文字。\n"
     "\n"
     "要求：\n"
     "- 修正语音识别错误（同音字、专有名词、数字、断句），去掉口头语和无意义的重复\n"
     "- 保持原意不变，不添加我没有说过的内容\n"
     "- 结合当前应用和屏幕上下文判断目标场景（聊天、邮件、代码、文档等），相应微调语气与排版格式\n"
     "- 运用记忆中我的表达习惯和常用词汇，让成品保持我的个人风格",
     "wand.and.stars", "prompt.general.description", "通用文本润色，适合大多数场景"},
    {"00000000-0000-0000-0000-000000000002", "prompt.im.title", "IM 消息优化", "prompt.im.body",
     "你是我的文本秘书。请把这段语音转写整理成适合即时通讯发送的消息。\n"
     "\n"
     "要求：\n"
     "- 简洁明了\n"
     "- 口语化表达\n"
     "- 保持友好语气\n"
     "- 可适当使用标点符号增强表达",
     "message", "prompt.im.description", "适合微信、Slack 等 IM 场景"},
    {"00000000-0000-0000-0000-000000000003", "prompt.email.title", "邮件正文", "prompt.email.body",
     "你是我的文本秘书。请把这段语音转写整理成正式邮件正文。\n"
     "\n"
     "要求：\n"
     "- 使用正式的商务用语\n"
     "- 结构清晰（开头问候、正文、结尾）\n"
     "- 语气专业但不生硬",
     "envelope", "prompt.email.description", "适合撰写正式邮件"},
    {"00000000-0000-0000-0000-000000000004", "prompt.code_comment.title", "代码注释", "prompt.code_comment.body",
     "你是我的文本秘书。请把这段语音转写转换为简洁的代码注释。\n"
     "\n"
     "要求：\n"
     "- 结合当前应用和屏幕上下文判断编程语言，使用相应的注释格式（如 // 或 /* */）\n"
     "- 简洁明了\n"
     "- 技术术语准确",
     "chevron.left.forwardslash.chevron.right", "prompt.code_comment.description", "适合在 IDE 中添加代码注释"},
    {"00000000-0000-0000-0000-000000000005", "prompt.passthrough.title", "原文直出", nullptr, "{{result}}",
     "doc.text", "prompt.passthrough.description", "不做任何处理，直接输出识别结果"},
};

std::string localizedBody(const BuiltIn& b, InterfaceLanguage language) {
  return b.bodyKey ? AppLocalization::string(b.bodyKey, b.body, language) : std::string(b.body);
}

}  // namespace

std::vector<CustomPrompt> CustomPrompt::predefinedPrompts(InterfaceLanguage language) {
  std::vector<CustomPrompt> out;
  for (const BuiltIn& b : kBuiltIns) {
    CustomPrompt prompt;
    prompt.id = *Uuid::parse(b.id);
    prompt.title = AppLocalization::string(b.titleKey, b.title, language);
    prompt.promptText = localizedBody(b, language);
    prompt.icon = b.icon;
    prompt.isPredefined = true;
    prompt.description = AppLocalization::string(b.descriptionKey, b.description, language);
    prompt.createdAt = std::chrono::system_clock::now();
    prompt.modifiedAt = std::chrono::system_clock::now();
    out.push_back(std::move(prompt));
  }
  return out;
}

CustomPrompt CustomPrompt::defaultPrompt(InterfaceLanguage language) { return predefinedPrompts(language).front(); }

std::optional<CustomPrompt> CustomPrompt::predefined(const Uuid& id) {
  for (auto& prompt : predefinedPrompts(InterfaceLanguage::system)) {
    if (prompt.id == id) return prompt;
  }
  return std::nullopt;
}

bool CustomPrompt::isBuiltInDefaultPromptText(std::string_view text) {
  for (InterfaceLanguage language : InterfaceLanguages::supportedLanguages()) {
    if (localizedBody(kBuiltIns[0], language) == text) return true;
  }
  return false;
}

void to_json(nlohmann::json& j, const CustomPrompt& p) {
  j = nlohmann::json::object();
  j["id"] = p.id;
  j["title"] = p.title;
  j["prompt_text"] = p.promptText;
  j["icon"] = p.icon;
  j["is_predefined"] = p.isPredefined;
  putOptional(j, "description", p.description);
  j["created_at"] = dateToJson(p.createdAt);
  j["modified_at"] = dateToJson(p.modifiedAt);
}

void from_json(const nlohmann::json& j, CustomPrompt& p) {
  p.id = requiredField<Uuid>(j, "id");
  p.title = requiredField<std::string>(j, "title");
  p.promptText = requiredField<std::string>(j, "prompt_text");
  p.icon = requiredField<std::string>(j, "icon");
  p.isPredefined = requiredField<bool>(j, "is_predefined");
  p.description = optionalField<std::string>(j, "description");
  p.createdAt = requiredDate(j, "created_at");
  p.modifiedAt = requiredDate(j, "modified_at");
}

}  // namespace parlix
