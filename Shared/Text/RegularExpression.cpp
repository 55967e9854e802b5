// Compiles ICU regular expressions; an invalid pattern gives no expression.
#include "Shared/Text/RegularExpression.h"

#include <unicode/regex.h>

#include "Shared/Text/IcuBridge.h"

namespace parlix {

std::optional<RegularExpression> RegularExpression::make(std::string_view pattern, uint32_t options) {
  uint32_t flags = 0;
  if (options & caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options & allowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
  if (options & dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
  if (options & anchorsMatchLines) flags |= UREGEX_MULTILINE;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::shared_ptr<const icu::RegexPattern> compiled(icu::RegexPattern::compile(toIcu(pattern), flags, parseError, status));
  if (U_FAILURE(status) || !compiled) return std::nullopt;
  return RegularExpression(std::move(compiled));
}

}  // namespace parlix
