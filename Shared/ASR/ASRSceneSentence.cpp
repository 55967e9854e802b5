// Rendering of the scene sentence.
#include "Shared/ASR/ASRSceneSentence.h"

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

constexpr std::array<std::string_view, 5> kLabels = {"当前应用", "项目", "任务", "对象", "领域"};

}  // namespace

std::optional<std::string> ASRSceneSentence::render(const std::vector<ASRContextGeneralItem>& items) {
  std::string sentence;
  for (std::size_t k = 0; k < orderedKeys.size(); ++k) {
    const ASRContextGeneralItem* first = nullptr;
    for (const auto& item : items) {
      if (UnicodeText::lowercased(item.key) == orderedKeys[k]) {
        first = &item;
        break;
      }
    }
    if (first == nullptr) continue;
    const std::string_view value = UnicodeText::trimmingWhitespaceAndNewlines(first->value);
    if (value.empty()) continue;
    if (!sentence.empty()) sentence += "；";
    sentence += kLabels[k];
    sentence += "：";
    sentence += value;
  }
  if (sentence.empty()) return std::nullopt;
  sentence += "。";
  return std::string(UnicodeText::prefix(sentence, maxCharacters));
}

std::string_view ASRSceneSentence::domain(Scenario scenario) {
  switch (scenario) {
    case Scenario::mail: return "电子邮件";
    case Scenario::instantMessaging: return "即时通讯";
    case Scenario::code: return "软件开发";
    case Scenario::notes: return "笔记";
    case Scenario::meeting: return "会议";
    case Scenario::translate: return "翻译";
    case Scenario::general: return "通用";
  }
  return "通用";
}

}  // namespace parlix
