// Strips invisible and control characters from captured context before it enters a
// prompt, and caps its length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace parlix {

// Stateless; any thread.
class PromptContextSanitizer {
 public:
  static constexpr int64_t hardCharCap = 8192;  // characters

  struct Result {
    std::string cleaned;
    int64_t removedCount = 0;  // scalars dropped; the length cap is not counted
  };

  // Drops zero-width and invisible separators, private-use scalars and C0 controls other
  // than tab and line feed (and DEL); keeps the last hardCharCap characters.
  static Result sanitize(std::string_view text);
  // Whether sanitize drops this scalar.
  static bool drops(char32_t scalar);
};

}  // namespace parlix
