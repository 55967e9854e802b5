// Which learned terms a language model must judge before they are used, and the
// evidence sentences in which terms stand.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Memory/PersonalContextEntry.h"

namespace parlix {

// Stateless; any thread.
class TermVettingScope {
 public:
  static constexpr std::size_t maxSnippetTerms = 500;
  static constexpr std::size_t maxSnippetSentenceCharacters = 240;

  // The entry states whose terms are vetted: candidate and active.
  static const std::set<EntryState>& judgedStates();
  // The entry sources whose terms are vetted (every source but manual,
  // confirmedCorrection and migratedHotword).
  static bool isVettedSource(EntrySource source);

  // The text cut at every sentence terminator (。！？；, line feed, !, ? and ;), the
  // terminators dropped, empty pieces dropped, pieces untrimmed. A CR LF is no terminator.
  static std::vector<std::string> sentences(std::string_view text);
  // For each of the first 500 terms that occurs in the text, under its folded key, the
  // first trimmed sentence of at most 240 characters that holds it.
  static std::map<std::string, std::string> evidenceSnippets(const std::vector<std::string>& terms,
                                                             std::string_view text);
  static std::optional<std::string> evidenceSnippet(const std::string& term, std::string_view text);
};

}  // namespace parlix
