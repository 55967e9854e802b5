// Text gates for the texts of memory entries: whether a term is worth sending to speech
// recognition as bias, whether a candidate may become active, which wrong forms of a
// correction may be replaced automatically, and which bias terms may be sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/ASR/EntrySource.h"

namespace parlix {

enum class TermValueGateResult { allowed, lowBiasValue };

inline constexpr EnumTable<TermValueGateResult, 2> kTermValueGateResultTable{{{
    {TermValueGateResult::allowed, "allowed"},
    {TermValueGateResult::lowBiasValue, "lowBiasValue"},
}}};

// Pure functions over fixed word lists built once; any thread.
class EntryValidator {
 public:
  static TermValueGateResult termValueGate(std::string_view primaryText);
  // As above; a term learned from coding sessions is also refused when it is a common word
  // of code.
  static TermValueGateResult termValueGate(std::string_view primaryText, EntrySource source);
  static bool isFileOrPathLikeTerm(std::string_view text);
  // Only numerals and counting characters ("三个", "100", "两万").
  static bool isNumericEnumerationFragment(std::string_view text);
  // The wrong forms that may safely be rewritten to the primary: trimmed, in input order,
  // without case-insensitive duplicates; empty when the primary is no usable term.
  static std::vector<std::string> safeCorrectionWrongForms(std::string_view primaryText,
                                                           const std::vector<std::string>& wrongForms);
  static bool isAcceptableForPromotion(std::string_view primaryText, const std::vector<std::string>& aliases,
                                       const std::vector<std::string>& wrongForms);
  static std::vector<std::string> safeASRBiasTerms(const std::vector<std::string>& terms);
  // As safeASRBiasTerms, without the value gate: for terms the user chose or confirmed.
  static std::vector<std::string> safeTrustedASRBiasTerms(const std::vector<std::string>& terms);
  // Drops unbroken runs of letters and digits that look random (high character entropy).
  static std::vector<std::string> dropHighEntropyTerms(const std::vector<std::string>& terms, int64_t minLength);

  // More than one character, a letter or number, no line break, no placeholder, no emoji
  // and no sentence punctuation.
  static bool isUsableTermText(std::string_view text);
  static bool isPlaceholderText(std::string_view text);
};

}  // namespace parlix
