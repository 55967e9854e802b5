// Corrects a misspelt English application name that stands before a Chinese cue for
// "this app" towards the user's one English hotword.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlix {

// Pure functions; any thread.
struct AppNameTermCorrection {
  struct Result {
    std::string text;
    int count = 0;  // 1 when a replacement was made
    bool operator==(const Result&) const = default;
  };

  // Text unchanged with count 0 unless the hotwords hold exactly one eligible English term
  // (case-insensitively), the text holds a CJK ideograph and not the term, and exactly one
  // Latin word (or, for a term of k words, the text's last k Latin words) close to the
  // term stands before 这个应用, 这个App, 这个app or 应用.
  static Result applyAppNameTermCorrection(std::string_view text, const std::vector<std::string>& hotwords);

  static std::optional<std::string> singleCorrectionTerm(const std::vector<std::string>& hotwords);
  static bool isCloseSpelling(std::string_view written, std::string_view term);
  static std::string consonantSkeleton(std::string_view word);
  static std::size_t editDistance(std::string_view a, std::string_view b);
};

}  // namespace parlix
