// Remembers sentence ends that a streaming model wrote provisionally and then talked
// past, so that later texts show them as commas.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlix {

// A value owned by one stream's session. Not shared between threads.
class ProvisionalPunctuationReconciler {
 public:
  // Records one hypothesis (trimmed; an empty one changes nothing). A pending sentence end
  // is confirmed as provisional once a text, compared without sentence-end and comma
  // marks, extends its core by more than one character.
  void record(std::string_view text, bool isFinal);
  // The text with every confirmed provisional period that follows its core and is
  // followed by more non-blank text turned into a comma (。 → ，, . → ,).
  std::string apply(std::string_view text) const;

  const std::string& previousCore() const { return previousCore_; }
  const std::optional<std::string>& previousTrailingPeriod() const { return previousTrailingPeriod_; }
  const std::vector<std::pair<std::string, std::string>>& confirmedProvisional() const { return confirmedProvisional_; }

 private:
  std::string previousCore_;
  std::optional<std::string> previousTrailingPeriod_;  // one character
  std::vector<std::pair<std::string, std::string>> confirmedProvisional_;  // (core, period)
};

}  // namespace parlix
