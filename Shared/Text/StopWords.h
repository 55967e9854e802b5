// The fixed stop-word sets of keyword extraction, per language.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

namespace parlix {

// Process-wide immutable sets built once on first use; any thread.
class StopWords {
 public:
  // Lower-case words. Absent language: the empty set; zh-Hans, zh-Hant, fr, ja, es, de,
  // pt, it: that language's list with the English one; any other language: English.
  static const std::unordered_set<std::string>& forLanguage(const std::optional<std::string>& language);
};

}  // namespace parlix
