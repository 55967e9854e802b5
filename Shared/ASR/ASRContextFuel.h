// One piece of recognition context: a text, what kind of text it is, where it came from,
// for which recognition surface, and whether it may reach a cloud engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

enum class ASRContextSurface { dictationRealtime, dictationBatch, meetingRealtime, recovery };

enum class ASRContextFuelKind {
  lexicalTerm, contextText, previousText, application, topic, setting, project, task, domain, person,
};

enum class ASRContextFuelSource {
  staticConfiguration, memoryPack, focusedField, windowTitle, focusedApplication, contextDescription,
  vibeSession, meetingTarget, recoverySnapshot,
};

// Raw values ("dictation_realtime", "lexical_term", "memory_pack"...); exact matches only.
struct ASRContextEnums {
  static std::string_view rawValue(ASRContextSurface value);
  static std::string_view rawValue(ASRContextFuelKind value);
  static std::string_view rawValue(ASRContextFuelSource value);
  static std::optional<ASRContextSurface> surfaceFromRawValue(std::string_view raw);
  static std::optional<ASRContextFuelKind> kindFromRawValue(std::string_view raw);
  static std::optional<ASRContextFuelSource> sourceFromRawValue(std::string_view raw);
};

// A plain value. JSON writes all five keys; decoding requires all five.
struct ASRContextFuel {
  std::string value{};
  ASRContextFuelKind kind = ASRContextFuelKind::lexicalTerm;
  std::vector<ASRContextFuelSource> sources{};
  ASRContextSurface surface = ASRContextSurface::dictationRealtime;
  bool cloudEligible = false;

  bool operator==(const ASRContextFuel&) const = default;
};

void to_json(nlohmann::json& j, const ASRContextFuel& fuel);
void from_json(const nlohmann::json& j, ASRContextFuel& fuel);

}  // namespace parlix
