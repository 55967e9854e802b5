// Language detection with CLD2, falling back to script counts for short CJK text, which
// CLD2 leaves unknown.
#include "Shared/Text/LanguageDetector.h"

#include <cstdio>  // compact_lang_det.h uses FILE without including it

#include <cld2/public/compact_lang_det.h>

#include "Shared/Text/CJKCharacterClasses.h"
#include "Shared/Text/ChineseTextConverter.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

std::optional<std::string> languageFromScripts(std::string_view text) {
  bool kana = false, hangul = false, han = false;
  for (char32_t c : UnicodeText::scalars(text)) {
    if (c >= 0x3040 && c <= 0x30FF) kana = true;
    if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF)) hangul = true;
    if (isCJKIdeograph(c)) han = true;
  }
  if (kana) return "ja";
  if (hangul) return "ko";
  if (!han) return std::nullopt;
  using D = ChineseTextConverter::ConversionDirection;
  const bool traditional = ChineseTextConverter::convert(text, D::traditionalToSimplified) != text;
  return traditional ? "zh-Hant" : "zh-Hans";
}

}  // namespace

std::optional<std::string> LanguageDetector::dominantLanguage(std::string_view text) {
  // CLD2 reads only well-formed UTF-8.
  const std::string input = UnicodeText::isValidUtf8(text) ? std::string(text) : UnicodeText::utf8(UnicodeText::scalars(text));
  CLD2::Language top3[3];
  int percent3[3];
  int textBytes = 0;
  bool reliable = false;
  const CLD2::Language language = CLD2::ExtDetectLanguageSummary(
      input.data(), static_cast<int>(input.size()), true, top3, percent3, &textBytes, &reliable);
  switch (language) {
    case CLD2::UNKNOWN_LANGUAGE:
    case CLD2::TG_UNKNOWN_LANGUAGE:
      return languageFromScripts(input);
    case CLD2::CHINESE:
      return "zh-Hans";
    case CLD2::CHINESE_T:
      return "zh-Hant";
    case CLD2::HEBREW:
      return "he";
    default:
      break;
  }
  const char* code = CLD2::LanguageCode(language);
  if (code == nullptr || *code == '\0') return languageFromScripts(input);
  return std::string(code);
}

}  // namespace parlix
