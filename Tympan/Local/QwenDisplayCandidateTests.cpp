// The Qwen display candidate tests.
#include "Tympan/Local/QwenDisplayCandidateTests.h"

#include <algorithm>

#include "Shared/Text/UnicodeText.h"
#include "Tympan/Local/AppNameTermCorrection.h"
#include "Tympan/Local/LocalSwitches.h"
#include "Tympan/Local/LocalText.h"
#include "Tympan/Local/QwenFinalCandidateDecision.h"

namespace parlix {
namespace {

using namespace local_text;

std::optional<int64_t> parsedInteger(const QwenDisplayCandidateTests::Diagnostics& d, const char* key) {
  const auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  return LocalSwitches::parseIntegerSwitch(it->second, std::numeric_limits<int64_t>::min());
}

bool isMark(char32_t s) {
  switch (s) {
    case U'!': case U',': case U'.': case U':': case U';': case U'?':
    case U'！': case U'，': case U'：': case U'；': case U'？': case U'、': case U'。':
      return true;
    default:
      return false;
  }
}

bool isSentenceEnd(char32_t s) {
  return s == U'!' || s == U'.' || s == U'?' || s == U'。' || s == U'！' || s == U'？';
}

bool isContent(char32_t s) { return isCJKIdeograph(s) || isAlphanumeric(s); }

char32_t fullWidth(char32_t s) {
  switch (s) {
    case U'?': return U'？';
    case U',': return U'，';
    case U'.': return U'。';
    case U':': return U'：';
    case U';': return U'；';
    case U'!': return U'！';
    default: return s;
  }
}

}  // namespace

std::string QwenDisplayCandidateTests::composeDisplaySource(std::string_view confirmed, std::string_view provisional) {
  const std::string c = trimmed(confirmed), v = trimmed(provisional);
  if (c.empty()) return v;
  if (v.empty()) return c;
  const auto cc = characters(c), vc = characters(v);
  const bool direct = isWhitespace(cc.back()) || isWhitespace(vc.front()) ||
                      (isCJKIdeograph(UnicodeText::lastScalar(c)) && isCJKIdeograph(UnicodeText::firstScalar(v)));
  return direct ? c + v : c + " " + v;
}

bool QwenDisplayCandidateTests::hasRuntimeHotwords(const std::vector<std::string>& hotwords) {
  return std::any_of(hotwords.begin(), hotwords.end(), [](const std::string& h) { return !trimmed(h).empty(); });
}

bool QwenDisplayCandidateTests::containsHotword(std::string_view text, const std::vector<std::string>& hotwords) {
  const std::string lowered = lowercased(text);
  for (const auto& hotword : hotwords) {
    const std::string term = lowercased(trimmed(hotword));
    if (!term.empty() && lowered.find(term) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> QwenDisplayCandidateTests::evaluateShadowCorrection(
    std::string_view candidate, const std::optional<std::string>& shadowText, const std::vector<std::string>& hotwords) {
  if (!shadowText) return std::nullopt;
  const std::string shadow = trimmed(*shadowText);
  if (shadow.empty() || !containsCJKIdeograph(shadow)) return std::nullopt;
  const std::string corrected = trimmed(AppNameTermCorrection::applyAppNameTermCorrection(shadow, hotwords).text);
  if (corrected.empty() || !containsHotword(corrected, hotwords)) return std::nullopt;
  const std::string current = trimmed(candidate);
  if (containsHotword(current, hotwords) || corrected == current) return std::nullopt;
  return corrected;
}

bool QwenDisplayCandidateTests::isFiller(std::string_view text) {
  std::u32string rest;
  for (char32_t s : UnicodeText::scalars(text)) {
    if (!UnicodeText::isWhitespaceOrNewline(s) && !UnicodeText::isPunctuation(s)) rest.push_back(s);
  }
  const std::string lowered = lowercased(UnicodeText::utf8(rest));
  if (lowered.empty()) return false;
  if (lowered == "um" || lowered == "uh" || lowered == "hmm" || lowered == "mmm") return true;
  for (std::string_view c : characters(lowered)) {
    if (c != "嗯" && c != "呃" && c != "啊" && c != "额" && c != "呐" && c != "唔") return false;
  }
  return true;
}

std::size_t QwenDisplayCandidateTests::alphanumericWordCount(std::string_view text) {
  std::size_t count = 0;
  bool inWord = false, hasContent = false;
  for (char32_t s : UnicodeText::scalars(text)) {
    if (UnicodeText::isWhitespaceOrNewline(s)) {
      if (inWord && hasContent) ++count;
      inWord = hasContent = false;
      continue;
    }
    inWord = true;
    hasContent = hasContent || isAlphanumeric(s);
  }
  if (inWord && hasContent) ++count;
  return count;
}

bool QwenDisplayCandidateTests::passesDisplayGate(std::string_view candidate, bool hasPriorDisplay) {
  if (hasPriorDisplay) return true;
  if (QwenFinalCandidates::isPathologicalCJKRepetition(candidate) || isFiller(candidate)) return false;
  if (containsCJKIdeograph(candidate)) return true;
  if (alphanumericWordCount(candidate) > 2) return true;
  return characterCount(candidate) > 14;
}

std::size_t QwenDisplayCandidateTests::cjkIdeographCount(std::string_view text) {
  std::size_t n = 0;
  for (char32_t s : UnicodeText::scalars(text)) n += isCJKIdeograph(s) ? 1 : 0;
  return n;
}

bool QwenDisplayCandidateTests::shouldHoldForStability(std::string_view candidate,
                                                       const std::vector<std::string>& hotwords, bool hasPriorDisplay,
                                                       const Diagnostics& diagnostics) {
  const std::string k = trimmed(candidate);
  if (k.empty() || !hasRuntimeHotwords(hotwords) || containsHotword(k, hotwords)) return false;
  const bool promotion = hasPromotionEvidence(diagnostics);
  const bool backed = promotion || isAgreementReady(diagnostics);
  if (containsAppMarker(k)) return !promotion;
  if (hasPriorDisplay) return false;
  const std::size_t n = cjkIdeographCount(k);
  if (backed) return n >= 1 && n <= 2 && !containsAsciiLetter(k);
  if (n >= 1 && n <= 4 && characterCount(k) <= 6) return true;
  if (containsAsciiLetter(k)) return alphanumericWordCount(k) <= 3;
  return false;
}

bool QwenDisplayCandidateTests::containsAppMarker(std::string_view text) {
  const std::string lowered = lowercased(text);
  return lowered.find("这个应用") != std::string::npos || lowered.find("这个app") != std::string::npos;
}

bool QwenDisplayCandidateTests::hasPromotionEvidence(const Diagnostics& diagnostics) {
  for (const char* key : {"swift_streaming_decode_promotion_count", "swift_streaming_decode_confirmed_token_count"}) {
    const auto value = parsedInteger(diagnostics, key);
    if (value && *value >= 1) return true;
  }
  return false;
}

bool QwenDisplayCandidateTests::isAgreementReady(const Diagnostics& diagnostics) {
  const auto ready = parsedInteger(diagnostics, "swift_streaming_decode_agreement_ready_prefix_count");
  if (!ready || *ready < 1) return false;
  int64_t required = 2;
  if (const auto passes = parsedInteger(diagnostics, "swift_streaming_decode_required_agreement_passes");
      passes && *passes > 0)
    required = *passes;
  return *ready >= required;
}

std::string QwenDisplayCandidateTests::normalizeDisplayPunctuation(std::string_view text) {
  if (text.empty()) return "";
  const std::u32string s = UnicodeText::scalars(text);
  std::size_t content = 0, ideographs = 0;
  for (char32_t c : s) {
    if (isContent(c)) {
      ++content;
      ideographs += isCJKIdeograph(c) ? 1 : 0;
    }
  }
  if (content == 0 || double(ideographs) / double(content) <= 0.3) {
    std::u32string out = s;
    std::size_t last = out.size();
    while (last > 0 && UnicodeText::isWhitespaceOrNewline(out[last - 1])) --last;
    if (last > 0 && isMark(out[last - 1])) out.erase(last - 1, 1);
    return trimmed(UnicodeText::utf8(out));
  }

  // A full stop between ASCII letters or digits is part of a number or abbreviation.
  auto isDecimalDot = [&](std::size_t i) {
    return s[i] == U'.' && i > 0 && i + 1 < s.size() && isAsciiLetterOrDigit(s[i - 1]) &&
           isAsciiLetterOrDigit(s[i + 1]);
  };
  auto isBoundary = [&](std::size_t i) { return isMark(s[i]) && !isDecimalDot(i); };

  std::u32string out;
  std::size_t j = 0;
  bool survivedBefore = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t c = s[i];
    if (isDecimalDot(i)) {
      out.push_back(c);
      ++j;
      ++i;
      continue;
    }
    if (!isMark(c)) {
      out.push_back(c);
      if (isContent(c)) ++j;
      ++i;
      continue;
    }
    std::size_t next = i + 1;
    while (next < s.size() && UnicodeText::isWhitespaceOrNewline(s[next])) ++next;
    if (next >= s.size()) break;  // a trailing mark goes with the blanks after it
    std::size_t before = 0;
    for (std::size_t k = i; k-- > 0 && !isBoundary(k);) before += isContent(s[k]) ? 1 : 0;
    std::size_t after = 0;
    for (std::size_t k = i + 1; k < s.size() && !isBoundary(k); ++k) after += isContent(s[k]) ? 1 : 0;
    const bool survives = isSentenceEnd(c) ? (after > 5 && before > 9)
                                           : ((before >= 6 && after > 5) || (survivedBefore && j > 11 && after > 5));
    if (survives) {
      out.push_back(fullWidth(c));
      survivedBefore = true;
      j = 0;
    }
    i = next;  // the blanks after a mark go with it
  }
  return trimmed(UnicodeText::utf8(out));
}

}  // namespace parlix
