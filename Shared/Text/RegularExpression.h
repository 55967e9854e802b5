// A compiled regular expression in ICU syntax, shareable across threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace parlix {

// Immutable once made; copies share the compiled pattern. Any thread.
class RegularExpression {
 public:
  enum Option : uint32_t {
    caseInsensitive = 1u << 0,
    allowCommentsAndWhitespace = 1u << 1,
    dotMatchesLineSeparators = 1u << 2,
    anchorsMatchLines = 1u << 3,
  };

  // nullopt when the pattern does not compile: callers treat that as "no expression".
  static std::optional<RegularExpression> make(std::string_view pattern, uint32_t options = 0);

  const icu::RegexPattern& pattern() const { return *pattern_; }

 private:
  explicit RegularExpression(std::shared_ptr<const icu::RegexPattern> pattern) : pattern_(std::move(pattern)) {}
  std::shared_ptr<const icu::RegexPattern> pattern_;
};

}  // namespace parlix
