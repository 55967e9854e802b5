// Term extraction and the relevance score.
#include "Shared/AIEnhancement/ContextRelevanceGate.h"

#include <set>
#include <string>

#include "Shared/Text/RegexHelpers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

bool isEastAsianScalar(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0x1100 && c <= 0x11FF);
}

bool isEastAsianCharacter(std::string_view character) {
  const auto scalars = UnicodeText::scalars(character);
  if (scalars.empty()) return false;
  for (char32_t c : scalars) {
    if (!isEastAsianScalar(c)) return false;
  }
  return true;
}

std::set<std::string> termsOf(std::string_view transcription) {
  static const auto kWord = RegularExpression::make("[A-Za-z][A-Za-z0-9_+#./-]{2,}");
  static const auto kPart = RegularExpression::make("[A-Z]?[a-z]+|[A-Z]+(?![a-z])");
  std::set<std::string> terms;
  std::vector<std::string_view> run;
  auto flush = [&] {
    for (std::size_t i = 0; i + 1 < run.size(); ++i) terms.insert(std::string(run[i]) + std::string(run[i + 1]));
    run.clear();
  };
  for (std::string_view c : UnicodeText::characters(transcription)) {
    if (isEastAsianCharacter(c)) {
      run.push_back(c);
    } else {
      flush();
    }
  }
  flush();
  for (const std::string& word : RegexHelpers::matches(kWord, transcription)) {
    terms.insert(UnicodeText::lowercased(word));
    for (const std::string& part : RegexHelpers::matches(kPart, word)) {
      if (part.size() > 2) terms.insert(UnicodeText::lowercased(part));
    }
  }
  return terms;
}

}  // namespace

ContextRelevanceGate::Verdict ContextRelevanceGate::evaluate(std::string_view transcription,
                                                             std::string_view candidate) {
  static const auto kLabel = RegularExpression::make("^\\[[^\\]]{0,200}\\]\\s*");
  const std::string unlabelled = RegexHelpers::replacingMatches(kLabel, candidate, "");
  const std::string cleaned(UnicodeText::trimmingWhitespaceAndNewlines(unlabelled));
  if (cleaned.empty()) return {false, 0, Reason::emptyCandidate};
  const std::set<std::string> terms = termsOf(transcription);
  if (terms.size() < 4) return {true, 0, Reason::insufficientQuery};
  const std::string haystack = UnicodeText::lowercased(cleaned);
  std::size_t found = 0;
  for (const auto& term : terms) {
    if (haystack.find(term) != std::string::npos) ++found;
  }
  const double score = static_cast<double>(found) / static_cast<double>(terms.size());
  const bool passed = score >= threshold;
  return {passed, score, passed ? Reason::pass : Reason::belowThreshold};
}

}  // namespace parlix
