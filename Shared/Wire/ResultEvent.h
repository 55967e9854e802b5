// A structured record of one decision taken on a stream's results, written to the log as
// one line of JSON ("ResultEvent: " + jsonString()); it never crosses a process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

// A plain value; JSON keys equal the field names.
struct ResultEvent {
  enum class Stage { asrFinalizeTimeout, promotePartialToFinal, fallbackPartialSelected, finalSelected, injectionBlocked };

  Stage stage = Stage::finalSelected;
  std::string streamId{};
  std::optional<std::string> engine{};  // an engine identifier
  int64_t textLength = 0;               // characters
  bool isFinal = false;
  bool isPromoted = false;
  std::optional<double> durationMs{};

  static std::string_view rawValue(Stage stage);
  static std::optional<Stage> stageFromRawValue(std::string_view raw);

  // One compact line, "/" unescaped, non-ASCII as UTF-8; "{}" when the event cannot be
  // encoded (a duration that is not finite, text that is not UTF-8). Never throws.
  std::string jsonString() const;

  bool operator==(const ResultEvent&) const = default;
};

void to_json(nlohmann::json& j, const ResultEvent& e);
void from_json(const nlohmann::json& j, ResultEvent& e);

}  // namespace parlix
