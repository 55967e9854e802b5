// Detects the dominant language of a text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlix {

// Stateless; any thread.
class LanguageDetector {
 public:
  // A language code as the rest of the system spells languages: "en", "fr", "ja", "ko",
  // "zh-Hans", "zh-Hant", …; nullopt when no language stands out. Very short CJK text
  // is decided by its scripts: kana means ja, Hangul ko, ideographs zh-Hans (zh-Hant
  // when they are traditional forms).
  static std::optional<std::string> dominantLanguage(std::string_view text);
};

}  // namespace parlix
