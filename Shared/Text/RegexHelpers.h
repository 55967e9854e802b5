// Whole-string regular-expression helpers that tolerate a missing expression.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Text/RegularExpression.h"

namespace parlix {

// Stateless; any thread.
class RegexHelpers {
 public:
  // Every match replaced by `replacementTemplate` ($0…$n for groups, backslash escapes a
  // character). No expression, or a template that does not apply: the text unchanged.
  static std::string replacingMatches(const std::optional<RegularExpression>& regex, std::string_view text,
                                      std::string_view replacementTemplate);
  // The whole text of every match, in order; no expression gives an empty list.
  static std::vector<std::string> matches(const std::optional<RegularExpression>& regex, std::string_view text);
  // Capture group 1 of the first match; nothing when there is no match, no group, or
  // group 1 did not take part.
  static std::optional<std::string> firstCapture(const RegularExpression& regex, std::string_view text);
  // The first match: its whole text, then every group (nullopt for a group that did not
  // take part); nothing when there is no match.
  static std::optional<std::vector<std::optional<std::string>>> firstMatch(const RegularExpression& regex, std::string_view text);
};

}  // namespace parlix
