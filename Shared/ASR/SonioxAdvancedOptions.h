// Options of the Soniox engine, its limits and defaults, and the context cleaners that
// every engine's context goes through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/ASR/ASRContextGeneralItem.h"

namespace parlix {

// A plain value; every field optional. Nothing is bounded or cleaned when a record is
// built or decoded: the operations below apply at the point of use.
struct SonioxAdvancedOptions {
  static constexpr std::size_t maxContextTextLength = 10000;  // characters
  static constexpr std::size_t maxGeneralItems = 8;
  static constexpr int64_t minNonFinalTokensDurationMs = 360;
  static constexpr int64_t maxNonFinalTokensDurationMsLimit = 6000;
  static constexpr int64_t defaultNonFinalTokensDurationMs = 2000;
  static constexpr int64_t minEndpointDelayMs = 500;
  static constexpr int64_t maxEndpointDelayMsLimit = 3000;
  static constexpr int64_t defaultMaxEndpointDelayMs = 2000;

  std::optional<std::string> contextText{};
  std::optional<std::vector<ASRContextGeneralItem>> contextGeneral{};
  std::optional<std::vector<std::string>> contextTerms{};
  std::optional<int64_t> maxNonFinalTokensDurationMs{};
  std::optional<int64_t> maxEndpointDelayMs{};
  std::optional<bool> enableSpeakerDiarization{};

  // contextText absent or "" (not trimmed), no items, no terms, the three others absent.
  bool isEmpty() const;
  bool operator==(const SonioxAdvancedOptions& other) const;

  static int64_t clampNonFinalTokensDurationMs(int64_t value);  // 360 … 6000
  static int64_t clampEndpointDelayMs(int64_t value);            // 500 … 3000

  // Trimmed and cut to maxContextTextLength characters; nullopt when nothing is left.
  static std::optional<std::string> normalizeText(const std::optional<std::string>& text);
  // Trimmed keys and values, items with an empty one dropped, the first item of each key
  // (letter case ignored) kept, at most maxGeneralItems.
  static std::vector<ASRContextGeneralItem> normalizeGeneral(const std::vector<ASRContextGeneralItem>& items);
  // Trimmed, empty and repeated (exact) terms dropped, first occurrences in order.
  static std::vector<std::string> normalizeTerms(const std::vector<std::string>& terms);
};

// Writes snake_case keys. Reads the snake_case key of each of the first five fields, then
// its older camelCase key when the first is missing or null.
void to_json(nlohmann::json& j, const SonioxAdvancedOptions& o);
void from_json(const nlohmann::json& j, SonioxAdvancedOptions& o);

}  // namespace parlix
