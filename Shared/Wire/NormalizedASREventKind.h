// What kind of event a normalised recognition result is, carried in result metadata.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

enum class NormalizedASREventKind { partial, finalSegment, sessionFinal };

struct NormalizedASREventKinds {
  static constexpr std::string_view metadataKey = "normalized_event_kind";
  static constexpr std::string_view rawTextSemanticsMetadataKey = "raw_text_semantics";

  static std::string_view rawValue(NormalizedASREventKind kind);
  // Exact raw value ("partial", "final_segment", "session_final"); nullopt otherwise.
  static std::optional<NormalizedASREventKind> fromRawValue(std::string_view raw);
  // The kind stored under metadataKey; nullopt for absent or empty metadata, a missing
  // key, or a value that is not exactly a raw value.
  static std::optional<NormalizedASREventKind> from(const std::optional<std::map<std::string, std::string>>& metadata);
};

void to_json(nlohmann::json& j, NormalizedASREventKind kind);
void from_json(const nlohmann::json& j, NormalizedASREventKind& kind);

}  // namespace parlix
