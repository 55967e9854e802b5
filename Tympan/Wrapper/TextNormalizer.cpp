// The text normaliser of the engine wrapper.
#include "Tympan/Wrapper/TextNormalizer.h"

#include <array>
#include <utility>

#include "Shared/Text/ChineseTextConverter.h"
#include "Shared/Text/UnicodeText.h"
#include "Tympan/Wrapper/TextSets.h"

namespace parlix {

namespace {

bool isCjkIdeograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Removes every occurrence of the ASCII tag, letter case ignored.
void removeTag(std::string& text, std::string_view tag) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool match = i + tag.size() <= text.size();
    for (std::size_t k = 0; match && k < tag.size(); ++k) match = asciiLower(text[i + k]) == asciiLower(tag[k]);
    if (match) {
      i += tag.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  text = std::move(out);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

std::string TextNormalizer::normalize(std::string_view text, const GlobalASRConfig& config) {
  std::string out(text);
  if (config.enableTagFiltering) out = filterPartialTags(out);
  if (config.enableEmptyLineCleanup) out = cleanEmptyLines(out);
  if (config.enableSimplifiedConversion) out = convertToSimplified(out);
  if (config.enablePunctuationCorrection) out = correctPunctuation(out);
  return out;
}

std::string TextNormalizer::filterPartialTags(std::string_view text) {
  std::string out(text);
  for (std::string_view tag : {"[partial]", "[interim]", "[BLANK_AUDIO]", "[inaudible]"}) removeTag(out, tag);
  return std::string(UnicodeText::trimmingWhitespaceAndNewlines(out));
}

std::string TextNormalizer::cleanEmptyLines(std::string_view text) {
  std::string out;
  bool first = true;
  for (const auto piece : UnicodeText::splitAtLineBreakScalars(text)) {
    if (TextSets::trimmingWhitespace(piece).empty()) continue;
    if (!first) out.push_back('\n');
    out.append(piece);
    first = false;
  }
  return out;
}

std::string TextNormalizer::convertToSimplified(std::string_view text) {
  return ChineseTextConverter::convert(text, ChineseTextConverter::ConversionDirection::traditionalToSimplified);
}

std::string TextNormalizer::cjkIdeographScalars(std::string_view text) {
  std::u32string kept;
  for (char32_t c : UnicodeText::scalars(text)) {
    if (isCjkIdeograph(c)) kept.push_back(c);
  }
  return UnicodeText::utf8(kept);
}

std::string TextNormalizer::correctPunctuation(std::string_view text) {
  const std::size_t total = UnicodeText::scalars(text).size();
  const std::size_t cjk = UnicodeText::scalars(cjkIdeographScalars(text)).size();
  // cjk / total <= 0.3, in integers.
  if (total == 0 || cjk * 10 <= total * 3) return std::string(text);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kFullWidth = {{
      {",", "，"}, {"?", "？"}, {"!", "！"}, {":", "："}, {";", "；"}, {"(", "（"}, {")", "）"},
  }};
  std::string out(text);
  for (const auto& [half, full] : kFullWidth) replaceAll(out, half, full);
  return convertSentencePeriods(out);
}

std::string TextNormalizer::convertSentencePeriods(std::string_view text) {
  const auto characters = UnicodeText::characters(text);
  const auto isLetterOrNumber = [](std::string_view c) { return UnicodeText::isLetter(c) || UnicodeText::isNumber(c); };
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const auto c = characters[i];
    const bool keeps = c != "." || (i > 0 && i + 1 < characters.size() && isLetterOrNumber(characters[i - 1]) &&
                                    isLetterOrNumber(characters[i + 1]));
    out.append(keeps ? c : std::string_view("。"));
  }
  return out;
}

}  // namespace parlix
