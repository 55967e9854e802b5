// The local Qwen model's language names.
#include "Shared/Stream/QwenLanguageMap.h"

#include <string_view>
#include <utility>

#include "Shared/ASR/ASRLanguageMapper.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

constexpr std::pair<std::string_view, std::string_view> kNames[] = {
    {"zh", "Chinese"},     {"en", "English"},   {"ja", "Japanese"},  {"ko", "Korean"},     {"de", "German"},
    {"fr", "French"},      {"es", "Spanish"},   {"pt", "Portuguese"}, {"ru", "Russian"},   {"ar", "Arabic"},
    {"it", "Italian"},     {"th", "Thai"},      {"vi", "Vietnamese"}, {"id", "Indonesian"}, {"tr", "Turkish"},
    {"hi", "Hindi"},       {"ms", "Malay"},     {"nl", "Dutch"},     {"sv", "Swedish"},    {"da", "Danish"},
    {"fi", "Finnish"},     {"pl", "Polish"},    {"cs", "Czech"},     {"el", "Greek"},      {"ro", "Romanian"},
    {"hu", "Hungarian"},   {"fa", "Persian"},   {"yue", "Cantonese"}, {"tl", "Filipino"},  {"mk", "Macedonian"},
};

}  // namespace

std::optional<std::string> QwenLanguageMap::modelLanguageName(const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  const std::string key = ASRLanguageMapper::convert(code, LanguageCodeFormat::iso639_1)
                              .value_or(UnicodeText::lowercased(*code));
  for (const auto& [tableCode, name] : kNames) {
    if (tableCode == key) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace parlix
