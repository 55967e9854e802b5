// Correction filtering, standalone matching, the applied-pairs text and reading corrections
// back out of a prompt.
#include "Shared/AIEnhancement/AIEnhancementMemoryCorrectionRewriter.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include <unicode/regex.h>
#include <unicode/utext.h>

#include "Shared/AIEnhancement/PromptEscaping.h"
#include "Shared/TermVetting/EntryValidator.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

constexpr std::string_view kUnitSeparator = "\x1F";
constexpr std::string_view kRecordSeparator = "\x1E";
constexpr std::string_view kKeepIntact = "\" (keep intact: ";

std::string normalized(std::string_view text) {
  return UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(text));
}

std::string trimmed(std::string_view text) { return std::string(UnicodeText::trimmingWhitespaceAndNewlines(text)); }

bool isAsciiWordCharacter(std::string_view character) {
  if (character.size() != 1) return false;
  const char c = character[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

struct Span {
  std::size_t begin, end;
};

// Standalone occurrences of `term` in `text`, both already in NFC, as byte spans of text.
std::vector<Span> standaloneOccurrences(const std::string& term, const std::string& text) {
  std::vector<Span> spans;
  if (term.empty()) return spans;
  const auto termChars = UnicodeText::characters(term);
  const bool wordStart = isAsciiWordCharacter(termChars.front());
  const bool wordEnd = isAsciiWordCharacter(termChars.back());
  for (auto at = text.find(term); at != std::string::npos; at = text.find(term, at + term.size())) {
    const std::size_t end = at + term.size();
    bool rejected = false;
    if (wordStart && at > 0) {
      const auto before = UnicodeText::characters(std::string_view(text).substr(0, at));
      rejected = !before.empty() && isAsciiWordCharacter(before.back());
    }
    if (!rejected && wordEnd && end < text.size()) {
      const auto after = UnicodeText::characters(std::string_view(text).substr(end));
      rejected = !after.empty() && isAsciiWordCharacter(after.front());
    }
    if (!rejected) spans.push_back({at, end});
  }
  return spans;
}

// Case-insensitive literal occurrences of `needle` in `text`, as byte spans, each search
// going on from the end of the previous match.
std::vector<Span> caseInsensitiveOccurrences(const std::string& needle, const std::string& text) {
  std::vector<Span> spans;
  UErrorCode status = U_ZERO_ERROR;
  UText* pattern = utext_openUTF8(nullptr, needle.data(), static_cast<int64_t>(needle.size()), &status);
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(pattern, UREGEX_CASE_INSENSITIVE | UREGEX_LITERAL, status));
  utext_close(pattern);
  if (U_FAILURE(status) || !compiled) return spans;
  UText* haystack = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(status));
  if (U_SUCCESS(status) && matcher) {
    matcher->reset(haystack);
    while (matcher->find(status) && U_SUCCESS(status)) {
      spans.push_back({static_cast<std::size_t>(matcher->start64(status)), static_cast<std::size_t>(matcher->end64(status))});
    }
  }
  utext_close(haystack);
  return spans;
}


std::string unescaped(std::string text) {
  text = replacingOccurrences(text, "&lt;", "<");
  text = replacingOccurrences(text, "&gt;", ">");
  text = replacingOccurrences(text, "&amp;", "&");
  return text;
}

std::string unquotedTrimmed(std::string_view text) {
  std::string t = trimmed(text);
  if (UnicodeText::characterCount(t) > 1 && t.front() == '"' && t.back() == '"') t = trimmed(t.substr(1, t.size() - 2));
  return t;
}

std::size_t findIgnoringAsciiCase(std::string_view haystack, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < needle.size() && match; ++k) {
      char c = haystack[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == needle[k];
    }
    if (match) return i;
  }
  return std::string_view::npos;
}

std::vector<std::string> sortedUnion(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

}  // namespace

std::vector<AIEnhancementMemoryCorrection> AIEnhancementMemoryCorrectionRewriter::unambiguousCorrections(
    const std::vector<AIEnhancementMemoryCorrection>& corrections, const std::vector<std::string>& protectedForms) {
  std::vector<AIEnhancementMemoryCorrection> candidates;
  for (const auto& c : corrections) {
    auto forms = EntryValidator::safeCorrectionWrongForms(c.primary, c.wrongForms);
    if (!forms.empty()) candidates.push_back({std::move(forms), c.primary, c.shields});
  }
  std::set<std::string> protectedSet;
  for (const auto& f : protectedForms) protectedSet.insert(normalized(f));
  for (const auto& c : candidates) protectedSet.insert(normalized(c.primary));
  std::map<std::string, std::set<std::string>> claims;
  for (const auto& c : candidates) {
    for (const auto& w : c.wrongForms) claims[normalized(w)].insert(c.primary);
  }
  std::vector<AIEnhancementMemoryCorrection> result;
  for (const auto& c : candidates) {
    std::vector<std::string> kept;
    for (const auto& w : c.wrongForms) {
      const std::string key = normalized(w);
      if (claims[key].size() == 1 && !protectedSet.contains(key)) kept.push_back(w);
    }
    if (kept.empty()) continue;
    const auto existing = std::find_if(result.begin(), result.end(), [&](const auto& r) { return r.primary == c.primary; });
    if (existing == result.end()) {
      result.push_back({std::move(kept), c.primary, c.shields});
    } else {
      existing->wrongForms = sortedUnion(existing->wrongForms, kept);
      existing->shields = sortedUnion(existing->shields, c.shields);
    }
  }
  return result;
}

bool AIEnhancementMemoryCorrectionRewriter::containsStandaloneOccurrence(std::string_view term, std::string_view text) {
  return !standaloneOccurrences(UnicodeText::nfc(term), UnicodeText::nfc(text)).empty();
}

std::vector<AIEnhancementMemoryCorrection> AIEnhancementMemoryCorrectionRewriter::correctionsSupportedBySource(
    const std::vector<AIEnhancementMemoryCorrection>& corrections, std::string_view sourceInput) {
  const std::string source = UnicodeText::nfc(sourceInput);
  std::vector<AIEnhancementMemoryCorrection> result;
  for (const auto& c : corrections) {
    std::vector<Span> shields;
    for (const auto& shield : c.shields) {
      if (shield.empty()) continue;
      auto spans = caseInsensitiveOccurrences(UnicodeText::nfc(shield), source);
      shields.insert(shields.end(), spans.begin(), spans.end());
    }
    std::vector<std::string> kept;
    for (const auto& w : c.wrongForms) {
      const auto occurrences = standaloneOccurrences(UnicodeText::nfc(w), source);
      const bool outside = std::any_of(occurrences.begin(), occurrences.end(), [&](const Span& o) {
        return std::none_of(shields.begin(), shields.end(), [&](const Span& s) { return o.begin < s.end && s.begin < o.end; });
      });
      if (outside) kept.push_back(w);
    }
    if (!kept.empty()) result.push_back({std::move(kept), c.primary, c.shields});
  }
  return result;
}

std::string AIEnhancementMemoryCorrectionRewriter::encodeAppliedCorrections(
    const std::vector<AIEnhancementAppliedCorrection>& applied) {
  std::string text;
  for (std::size_t i = 0; i < applied.size(); ++i) {
    if (i) text += kRecordSeparator;
    text += applied[i].wrongForm;
    text += kUnitSeparator;
    text += applied[i].primary;
  }
  return text;
}

std::vector<AIEnhancementAppliedCorrection> AIEnhancementMemoryCorrectionRewriter::decodeAppliedCorrections(
    const std::optional<std::string>& text) {
  std::vector<AIEnhancementAppliedCorrection> pairs;
  if (!text || text->empty()) return pairs;
  std::size_t start = 0;
  while (true) {
    const auto end = text->find(kRecordSeparator, start);
    const std::string_view piece = std::string_view(*text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto split = piece.find(kUnitSeparator);
    if (split != std::string_view::npos && piece.find(kUnitSeparator, split + 1) == std::string_view::npos &&
        split > 0 && split + 1 < piece.size()) {
      pairs.push_back({std::string(piece.substr(0, split)), std::string(piece.substr(split + 1))});
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pairs;
}

std::optional<AIEnhancementMemoryCorrection> AIEnhancementMemoryCorrectionRewriter::parseConfirmedCorrectionLine(
    std::string_view line) {
  std::string t = trimmed(line);
  if (t.empty() || t.front() != '-') return std::nullopt;
  t = trimmed(std::string_view(t).substr(1));
  if (t.empty() || t == "(none)") return std::nullopt;
  const auto arrow = t.find("\u2192");
  if (arrow == std::string::npos) return std::nullopt;
  std::string primarySide = trimmed(std::string_view(t).substr(arrow + std::string_view("\u2192").size()));
  // A correction with shields carries them after its quoted primary.
  std::vector<std::string> shields;
  const auto keep = primarySide.rfind(kKeepIntact);
  if (keep != std::string::npos && primarySide.ends_with(")")) {
    const std::size_t listBegin = keep + kKeepIntact.size();
    const std::string list = primarySide.substr(listBegin, primarySide.size() - 1 - listBegin);
    primarySide.resize(keep + 1);
    std::size_t start = 0;
    while (true) {
      const auto comma = list.find(", ", start);
      std::string shield = trimmed(unescaped(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (!shield.empty()) shields.push_back(std::move(shield));
      if (comma == std::string::npos) break;
      start = comma + 2;
    }
  }
  const std::string primary = unquotedTrimmed(unescaped(trimmed(primarySide)));
  if (primary.empty()) return std::nullopt;
  std::vector<std::string> wrongForms;
  const std::string wrongSide = t.substr(0, arrow);
  std::size_t start = 0;
  while (start <= wrongSide.size()) {
    const auto slash = wrongSide.find('/', start);
    const std::string piece = wrongSide.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!piece.empty()) {
      std::string form = unquotedTrimmed(unescaped(trimmed(piece)));
      if (!form.empty()) wrongForms.push_back(std::move(form));
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (wrongForms.empty()) return std::nullopt;
  return AIEnhancementMemoryCorrection{std::move(wrongForms), primary, std::move(shields)};
}

std::vector<AIEnhancementMemoryCorrection> AIEnhancementMemoryCorrectionRewriter::confirmedCorrections(
    const std::optional<std::string>& prompt) {
  if (!prompt) return {};
  constexpr std::string_view kOpen = "<confirmed_corrections>";
  constexpr std::string_view kClose = "</confirmed_corrections>";
  const auto open = findIgnoringAsciiCase(*prompt, kOpen, 0);
  if (open == std::string::npos) return {};
  const std::size_t contentBegin = open + kOpen.size();
  const auto close = findIgnoringAsciiCase(*prompt, kClose, contentBegin);
  if (close == std::string::npos) return {};
  std::vector<AIEnhancementMemoryCorrection> result;
  for (std::string_view line :
       UnicodeText::splitAtLineBreakCharacters(std::string_view(*prompt).substr(contentBegin, close - contentBegin))) {
    if (line.empty()) continue;
    auto correction = parseConfirmedCorrectionLine(line);
    if (!correction) continue;
    correction->wrongForms = EntryValidator::safeCorrectionWrongForms(correction->primary, correction->wrongForms);
    if (!correction->wrongForms.empty()) result.push_back(std::move(*correction));
  }
  return result;
}

}  // namespace parlix
