// ICU regular expressions: compilation, replacement, match listing, first capture.
#include "Shared/Text/RegexHelpers.h"

#include <memory>

#include <unicode/regex.h>

#include "Shared/Text/IcuBridge.h"

namespace parlix {

std::string RegexHelpers::replacingMatches(const std::optional<RegularExpression>& regex, std::string_view text,
                                           std::string_view replacementTemplate) {
  if (!regex) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = toIcu(text);
  // A pattern is shared and immutable; a matcher is per call.
  std::unique_ptr<icu::RegexMatcher> matcher(regex->pattern().matcher(input, status));
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString result = matcher->replaceAll(toIcu(replacementTemplate), status);
  return U_SUCCESS(status) ? fromIcu(result) : std::string(text);
}

std::vector<std::string> RegexHelpers::matches(const std::optional<RegularExpression>& regex, std::string_view text) {
  std::vector<std::string> found;
  if (!regex) return found;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = toIcu(text);
  std::unique_ptr<icu::RegexMatcher> matcher(regex->pattern().matcher(input, status));
  if (U_FAILURE(status)) return found;
  while (matcher->find(status) && U_SUCCESS(status)) {
    icu::UnicodeString match = matcher->group(status);
    if (U_FAILURE(status)) break;
    found.push_back(fromIcu(match));
  }
  return found;
}

std::optional<std::string> RegexHelpers::firstCapture(const RegularExpression& regex, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = toIcu(text);
  std::unique_ptr<icu::RegexMatcher> matcher(regex.pattern().matcher(input, status));
  if (U_FAILURE(status) || matcher->groupCount() < 1) return std::nullopt;
  if (!matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  if (matcher->start(1, status) < 0 || U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString group = matcher->group(1, status);
  if (U_FAILURE(status)) return std::nullopt;
  return fromIcu(group);
}

std::optional<std::vector<std::optional<std::string>>> RegexHelpers::firstMatch(const RegularExpression& regex,
                                                                                 std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = toIcu(text);
  std::unique_ptr<icu::RegexMatcher> matcher(regex.pattern().matcher(input, status));
  if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  std::vector<std::optional<std::string>> groups;
  for (int32_t i = 0; i <= matcher->groupCount(); ++i) {
    if (matcher->start(i, status) < 0 || U_FAILURE(status)) {
      groups.emplace_back();
      continue;
    }
    groups.emplace_back(fromIcu(matcher->group(i, status)));
  }
  return groups;
}

}  // namespace parlix
