// Converts Chinese text between simplified and traditional characters for a language or
// locale identifier.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlix {

// Stateless for callers; the ICU transforms are built once per process. Any thread.
class ChineseTextConverter {
 public:
  enum class ConversionDirection { traditionalToSimplified, simplifiedToTraditional, none };

  // "cn" or "hans" anywhere, or exactly "zh-sg" (any case): to simplified; otherwise
  // "tw", "hk", "mo" or "hant" anywhere: to traditional; otherwise none.
  static ConversionDirection direction(const std::optional<std::string_view>& identifier);
  // The text unchanged for none, for an empty text, and whenever the transform cannot
  // be had or applied.
  static std::string convert(std::string_view text, ConversionDirection direction);
};

}  // namespace parlix
