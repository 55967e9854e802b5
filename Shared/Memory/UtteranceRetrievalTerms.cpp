// The retrieval-term switch and rules.
#include "Shared/Memory/UtteranceRetrievalTerms.h"

#include <cstdlib>
#include <set>

#include <unicode/uchar.h>

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

bool isControlOrFormat(char32_t scalar) {
  const auto category = u_charType(static_cast<UChar32>(scalar));
  return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

bool isAcceptableTerm(const std::string& term) {
  if (term.empty()) return false;
  if (UnicodeText::characterCount(term) > UtteranceRetrievalTerms::maxTermCharacters) return false;
  if (UnicodeText::trimmingWhitespaceAndNewlines(term).size() != term.size()) return false;
  for (const char32_t s : UnicodeText::scalars(term)) {
    if (isControlOrFormat(s) || s == U'<' || s == U'>') return false;
  }
  return true;
}

}  // namespace

bool UtteranceRetrievalTerms::isEnabled() {
  const char* value = std::getenv("PARLIX_TMEM_DREAM_TERMS");
  return value != nullptr && std::string_view(value) == "1";
}

std::optional<std::vector<std::string>> UtteranceRetrievalTerms::validated(const std::vector<std::string>& terms) {
  if (terms.size() > maxTerms) return std::nullopt;
  std::size_t total = 0;
  for (const auto& term : terms) total += UnicodeText::characterCount(term);
  if (total > maxTotalCharacters) return std::nullopt;
  std::set<std::string> seen;
  for (const auto& term : terms) {
    if (!seen.insert(UnicodeText::canonicalKey(term)).second) return std::nullopt;
  }
  for (const auto& term : terms) {
    if (!isAcceptableTerm(term)) return std::nullopt;
  }
  return terms;
}

bool isASCIITermCharacter(std::optional<std::string_view> character) {
  if (!character || character->size() != 1) return false;
  const char c = (*character)[0];
  if (static_cast<unsigned char>(c) >= 0x80) return false;
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '_' ||
         c == '#';
}

}  // namespace parlix
