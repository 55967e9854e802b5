// A compiled PCRE2 pattern over UTF-8 text (Unicode properties, look-around).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace parlix::inference {

// Immutable after construction; matching may run from any thread.
class Pcre2Regex {
 public:
  // literal: match the pattern text as is. Throws InferenceError with PCRE2's message.
  Pcre2Regex(const std::string& pattern, bool literal);
  ~Pcre2Regex();
  Pcre2Regex(const Pcre2Regex&) = delete;
  Pcre2Regex& operator=(const Pcre2Regex&) = delete;

  // Calls onMatch(begin, end) for each non-overlapping match, left to right. text must be
  // valid UTF-8.
  void forEachMatch(std::string_view text, const std::function<void(size_t, size_t)>& onMatch) const;

 private:
  struct Code;
  std::unique_ptr<Code> code_;
};

}  // namespace parlix::inference
