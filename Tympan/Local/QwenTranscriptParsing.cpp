// The Qwen3-ASR transcript cleaning rules, on grapheme clusters.
#include "Tympan/Local/QwenTranscriptParsing.h"

#include <array>

#include "Tympan/Local/LocalText.h"

namespace parlix {
namespace {

using Chars = std::vector<std::string_view>;
using namespace local_text;

constexpr std::string_view kLanguage = "language";
constexpr std::string_view kTag = "<asr_text>";

// Whether the ASCII word starts at index i of the characters.
bool matchesAt(const Chars& c, std::size_t i, std::string_view word) {
  if (i + word.size() > c.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (c[i + k].size() != 1 || c[i + k][0] != word[k]) return false;
  }
  return true;
}

bool isLanguageName(const Chars& c, std::size_t begin, std::size_t end) {
  return end > begin && QwenTranscriptParsing::qwenLanguageNames().contains(join(c, begin, end));
}

std::string joinAll(const Chars& c) { return join(c, 0, c.size()); }

// The start of a valid header before the tag at t, searching no further back than s.
std::optional<std::size_t> headerStart(const Chars& c, std::size_t s, std::size_t t) {
  if (t < s + kLanguage.size()) return std::nullopt;
  std::optional<std::size_t> word;
  for (std::size_t l = t - kLanguage.size() + 1; l-- > s;) {
    if (matchesAt(c, l, kLanguage)) {
      word = l;
      break;
    }
  }
  if (!word) return std::nullopt;
  if (*word != s) {
    std::size_t i = *word - 1;
    while (i > s && isWhitespace(c[i])) --i;
    if (!(isPunctuation(c[i]) || (isWhitespace(c[i]) && i == s))) return std::nullopt;
  }
  std::size_t p = *word + kLanguage.size();
  if (p < t && isWhitespace(c[p])) ++p;
  for (std::size_t k = p; k < t; ++k) {
    if (!isLetter(c[k])) return std::nullopt;
  }
  if (!isLanguageName(c, p, t)) return std::nullopt;
  return word;
}

void removeHeaders(Chars& c) {
  std::size_t s = 0;
  for (;;) {
    std::optional<std::size_t> t;
    for (std::size_t i = s; i + kTag.size() <= c.size(); ++i) {
      if (matchesAt(c, i, kTag)) {
        t = i;
        break;
      }
    }
    if (!t) return;
    if (const auto h = headerStart(c, s, *t)) {
      c.erase(c.begin() + std::ptrdiff_t(*h), c.begin() + std::ptrdiff_t(*t + kTag.size()));
      s = *h;
    } else {
      s = *t + kTag.size();
    }
  }
}

Chars stripLeadingLanguageMarker(const Chars& c) {
  std::size_t i = 0;
  while (i < c.size() && isWhitespace(c[i])) ++i;
  if (!matchesAt(c, i, kLanguage)) return c;
  std::size_t j = i + kLanguage.size();
  if (j < c.size() && isWhitespace(c[j])) ++j;
  std::size_t k = j;
  while (k < c.size() && isLetter(c[k])) ++k;
  if (!isLanguageName(c, j, k)) return c;
  while (k < c.size() && (c[k] == "." || isWhitespace(c[k]))) ++k;
  return Chars(c.begin() + std::ptrdiff_t(k), c.end());
}

Chars stripTrailingLanguageMarker(const Chars& c) {
  std::size_t e = c.size();
  while (e > 0 && (c[e - 1] == "." || isWhitespace(c[e - 1]))) --e;
  std::size_t b = e;
  while (b > 0 && isLetter(c[b - 1])) --b;
  if (!isLanguageName(c, b, e)) return c;
  std::size_t p = b;
  if (p > 0 && isWhitespace(c[p - 1])) --p;
  if (p < kLanguage.size() || !matchesAt(c, p - kLanguage.size(), kLanguage)) return c;
  const std::size_t start = p - kLanguage.size();
  if (start > 0 && !(isPunctuation(c[start - 1]) || isWhitespace(c[start - 1]))) return c;
  return Chars(c.begin(), c.begin() + std::ptrdiff_t(start));
}

Chars stripTrailingLanguageWord(const Chars& c) {
  std::size_t e = c.size();
  while (e > 0 && isWhitespace(c[e - 1])) --e;
  if (e < kLanguage.size() + 1 || !matchesAt(c, e - kLanguage.size(), kLanguage)) return c;
  std::size_t i = e - kLanguage.size() - 1;
  while (i > 0 && isWhitespace(c[i])) --i;
  if (!(isPunctuation(c[i]) || (i == 0 && isNewline(c[i])))) return c;
  return Chars(c.begin(), c.begin() + std::ptrdiff_t(i + 1));
}

std::string dropLoneLanguageWord(std::string text, const std::optional<std::string>& configuredLanguageCode) {
  if (!configuredLanguageCode) return text;
  const std::string code = lowercased(trimmed(*configuredLanguageCode));
  if (code.empty() || code.rfind("en", 0) == 0) return text;
  const std::string core = trimmed(text);
  if (core == "language" || core == "language.") return "";
  return text;
}

bool isFillerCharacter(std::string_view c) {
  static constexpr std::array<std::string_view, 6> kFillers = {"嗯", "呃", "啊", "额", "呐", "唔"};
  for (auto filler : kFillers) {
    if (c == filler) return true;
  }
  return false;
}

bool isFillerWord(const std::string& lowered) {
  return lowered == "um" || lowered == "uh" || lowered == "hmm" || lowered == "mmm";
}

}  // namespace

const std::set<std::string, std::less<>>& QwenTranscriptParsing::qwenLanguageNames() {
  static const std::set<std::string, std::less<>> kNames = {
      "Chinese", "English",  "Japanese", "Korean",    "German",     "French",   "Spanish", "Portuguese",
      "Russian", "Arabic",   "Italian",  "Thai",      "Vietnamese", "Indonesian", "Turkish", "Hindi",
      "Malay",   "Dutch",    "Swedish",  "Danish",    "Finnish",    "Polish",   "Czech",   "Greek",
      "Romanian", "Hungarian", "Persian", "Cantonese", "Filipino",  "Macedonian", "None"};
  return kNames;
}

std::string QwenTranscriptParsing::parseQwenTranscript(std::string_view text,
                                                       const std::optional<std::string>& configuredLanguageCode) {
  Chars c = characters(text);
  removeHeaders(c);
  c = stripLeadingLanguageMarker(c);
  c = stripTrailingLanguageMarker(c);
  c = stripTrailingLanguageWord(c);
  return trimmed(dropLoneLanguageWord(joinAll(c), configuredLanguageCode));
}

std::string QwenTranscriptParsing::stripLeadingFillers(std::string_view text) {
  const Chars c = characters(text);
  auto skipBlanks = [&](std::size_t i) {
    while (i < c.size() && (isWhitespace(c[i]) || isPunctuation(c[i]))) ++i;
    return i;
  };
  std::size_t i = 0;
  bool removed = false;
  for (;;) {
    i = skipBlanks(i);
    if (i >= c.size()) break;
    if (isFillerCharacter(c[i])) {
      ++i;
      removed = true;
      continue;
    }
    if (isLetter(c[i])) {
      std::size_t j = i;
      while (j < c.size() && isLetter(c[j])) ++j;
      if (isFillerWord(lowercased(join(c, i, j)))) {
        i = j;
        removed = true;
        continue;
      }
    }
    break;
  }
  if (!removed) return std::string(text);
  i = skipBlanks(i);
  return trimmed(join(c, i, c.size()));
}

std::string QwenTranscriptParsing::qwenContextText(const std::vector<std::string>& hotwords) {
  std::string joined;
  for (const auto& hotword : hotwords) {
    const std::string term = trimmed(hotword);
    if (term.empty()) continue;
    if (!joined.empty()) joined += ", ";
    joined += term;
  }
  return joined.empty() ? "" : "术语：" + joined;
}

}  // namespace parlix
