// Raw values and JSON of the context fuel records.
#include "Shared/ASR/ASRContextFuel.h"

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/JsonFields.h"

namespace parlix {
namespace {

constexpr EnumTable<ASRContextSurface, 4> kSurfaces{{{
    {ASRContextSurface::dictationRealtime, "dictation_realtime"},
    {ASRContextSurface::dictationBatch, "dictation_batch"},
    {ASRContextSurface::meetingRealtime, "meeting_realtime"},
    {ASRContextSurface::recovery, "recovery"},
}}};

constexpr EnumTable<ASRContextFuelKind, 10> kKinds{{{
    {ASRContextFuelKind::lexicalTerm, "lexical_term"},
    {ASRContextFuelKind::contextText, "context_text"},
    {ASRContextFuelKind::previousText, "previous_text"},
    {ASRContextFuelKind::application, "application"},
    {ASRContextFuelKind::topic, "topic"},
    {ASRContextFuelKind::setting, "setting"},
    {ASRContextFuelKind::project, "project"},
    {ASRContextFuelKind::task, "task"},
    {ASRContextFuelKind::domain, "domain"},
    {ASRContextFuelKind::person, "person"},
}}};

constexpr EnumTable<ASRContextFuelSource, 9> kSources{{{
    {ASRContextFuelSource::staticConfiguration, "static_configuration"},
    {ASRContextFuelSource::memoryPack, "memory_pack"},
    {ASRContextFuelSource::focusedField, "focused_field"},
    {ASRContextFuelSource::windowTitle, "window_title"},
    {ASRContextFuelSource::focusedApplication, "focused_application"},
    {ASRContextFuelSource::contextDescription, "context_description"},
    {ASRContextFuelSource::vibeSession, "vibe_session"},
    {ASRContextFuelSource::meetingTarget, "meeting_target"},
    {ASRContextFuelSource::recoverySnapshot, "recovery_snapshot"},
}}};

}  // namespace

std::string_view ASRContextEnums::rawValue(ASRContextSurface v) { return kSurfaces.raw(v); }
std::string_view ASRContextEnums::rawValue(ASRContextFuelKind v) { return kKinds.raw(v); }
std::string_view ASRContextEnums::rawValue(ASRContextFuelSource v) { return kSources.raw(v); }
std::optional<ASRContextSurface> ASRContextEnums::surfaceFromRawValue(std::string_view raw) { return kSurfaces.parse(raw); }
std::optional<ASRContextFuelKind> ASRContextEnums::kindFromRawValue(std::string_view raw) { return kKinds.parse(raw); }
std::optional<ASRContextFuelSource> ASRContextEnums::sourceFromRawValue(std::string_view raw) {
  return kSources.parse(raw);
}

void to_json(nlohmann::json& j, const ASRContextFuel& f) {
  nlohmann::json sources = nlohmann::json::array();
  for (ASRContextFuelSource s : f.sources) sources.push_back(std::string(kSources.raw(s)));
  j = nlohmann::json{{"value", f.value},
                     {"kind", std::string(kKinds.raw(f.kind))},
                     {"sources", std::move(sources)},
                     {"surface", std::string(kSurfaces.raw(f.surface))},
                     {"cloud_eligible", f.cloudEligible}};
}

void from_json(const nlohmann::json& j, ASRContextFuel& f) {
  f.value = requiredField<std::string>(j, "value");
  f.kind = requiredRawValue(j, "kind", kKinds);
  const auto& sources = requiredField<nlohmann::json>(j, "sources");
  if (!sources.is_array()) throw SharedError::decodingFailed("wrong type for key \"sources\"");
  f.sources.clear();
  for (const auto& s : sources) f.sources.push_back(rawValueFromJson(s, kSources, "key \"sources\""));
  f.surface = requiredRawValue(j, "surface", kSurfaces);
  f.cloudEligible = requiredField<bool>(j, "cloud_eligible");
}

}  // namespace parlix
