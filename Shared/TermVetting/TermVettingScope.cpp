// The vetting scope's states and sources, and evidence sentences of terms.
#include "Shared/TermVetting/TermVettingScope.h"

#include "Shared/MemoryLearning/MemoryTermMatcher.h"
#include "Shared/Perception/MemoryEntityNormalizer.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

bool isTerminator(std::string_view character) {
  static constexpr std::string_view kTerminators[] = {"。", "！", "？", "；", "\n", "!", "?", ";"};
  for (const auto t : kTerminators) {
    if (character == t) return true;
  }
  return false;
}

}  // namespace

const std::set<EntryState>& TermVettingScope::judgedStates() {
  static const std::set<EntryState> states{EntryState::candidate, EntryState::active};
  return states;
}

bool TermVettingScope::isVettedSource(EntrySource source) {
  return source != EntrySource::manual && source != EntrySource::confirmedCorrection &&
         source != EntrySource::migratedHotword;
}

std::vector<std::string> TermVettingScope::sentences(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  for (const auto character : UnicodeText::characters(text)) {
    if (isTerminator(character)) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.append(character);
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::map<std::string, std::string> TermVettingScope::evidenceSnippets(const std::vector<std::string>& terms,
                                                                      std::string_view text) {
  std::vector<std::pair<std::string, MemoryTermMatcher::Needle>> needles;
  std::set<std::string> keys;
  for (std::size_t i = 0; i < terms.size() && i < maxSnippetTerms; ++i) {
    auto needle = MemoryTermMatcher::Needle::make(terms[i]);
    if (!needle) continue;
    std::string key = MemoryEntityNormalizer::foldedKey(terms[i]);
    if (!keys.insert(key).second) continue;
    needles.emplace_back(std::move(key), std::move(*needle));
  }
  std::map<std::string, std::string> snippets;
  if (needles.empty()) return snippets;
  for (const auto& sentence : sentences(text)) {
    const std::string trimmed(UnicodeText::trimmingWhitespaceAndNewlines(sentence));
    if (trimmed.empty() || UnicodeText::characterCount(trimmed) > maxSnippetSentenceCharacters) continue;
    const MemoryTermMatcher::Document document(trimmed);
    for (const auto& [key, needle] : needles) {
      if (!snippets.contains(key) && MemoryTermMatcher::contains(needle, document)) snippets.emplace(key, trimmed);
    }
    if (snippets.size() == needles.size()) break;
  }
  return snippets;
}

std::optional<std::string> TermVettingScope::evidenceSnippet(const std::string& term, std::string_view text) {
  auto snippets = evidenceSnippets({term}, text);
  const auto it = snippets.find(MemoryEntityNormalizer::foldedKey(term));
  if (it == snippets.end()) return std::nullopt;
  return std::move(it->second);
}

}  // namespace parlix
