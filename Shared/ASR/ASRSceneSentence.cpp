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

}  // namespace parlix
