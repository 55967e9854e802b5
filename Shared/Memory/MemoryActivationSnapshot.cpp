// JSON and equality of the memory activation snapshot and its seed channel.
#include "Shared/Memory/MemoryActivationSnapshot.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

using record_equality::fieldEquals;

void to_json(nlohmann::json& j, MemorySeedChannel channel) { j = kMemorySeedChannelTable.raw(channel); }

void from_json(const nlohmann::json& j, MemorySeedChannel& channel) {
  channel = rawValueFromJson(j, kMemorySeedChannelTable, "MemorySeedChannel");
}

bool MemoryActivationSnapshot::Seed::operator==(const Seed& o) const {
  return entryId == o.entryId && fieldEquals(text, o.text) && channel == o.channel &&
         fieldEquals(matchedKeyword, o.matchedKeyword);
}

bool MemoryActivationSnapshot::Activated::operator==(const Activated& o) const {
  return entryId == o.entryId && fieldEquals(text, o.text) && parentSeedId == o.parentSeedId && hop == o.hop &&
         fieldEquals(edgeKind, o.edgeKind);
}

void to_json(nlohmann::json& j, const MemoryActivationSnapshot::Seed& s) {
  j = {{"entryId", s.entryId}, {"text", s.text}, {"channel", s.channel}};
  putOptional(j, "matchedKeyword", s.matchedKeyword);
}

void from_json(const nlohmann::json& j, MemoryActivationSnapshot::Seed& s) {
  s.entryId = requiredField<Uuid>(j, "entryId");
  s.text = requiredField<std::string>(j, "text");
  s.channel = requiredRawValue(j, "channel", kMemorySeedChannelTable);
  s.matchedKeyword = optionalField<std::string>(j, "matchedKeyword");
}

void to_json(nlohmann::json& j, const MemoryActivationSnapshot::Activated& a) {
  j = {{"entryId", a.entryId}, {"text", a.text}, {"parentSeedId", a.parentSeedId}, {"hop", a.hop}, {"edgeKind", a.edgeKind}};
}

void from_json(const nlohmann::json& j, MemoryActivationSnapshot::Activated& a) {
  a.entryId = requiredField<Uuid>(j, "entryId");
  a.text = requiredField<std::string>(j, "text");
  a.parentSeedId = requiredField<Uuid>(j, "parentSeedId");
  a.hop = requiredField<int64_t>(j, "hop");
  a.edgeKind = requiredField<std::string>(j, "edgeKind");
}

void to_json(nlohmann::json& j, const MemoryActivationSnapshot& s) {
  j = {{"seeds", s.seeds}, {"activated", s.activated}, {"capturedAt", dateToJson(s.capturedAt)}};
}

void from_json(const nlohmann::json& j, MemoryActivationSnapshot& s) {
  s.seeds = requiredField<std::vector<MemoryActivationSnapshot::Seed>>(j, "seeds");
  s.activated = requiredField<std::vector<MemoryActivationSnapshot::Activated>>(j, "activated");
  s.capturedAt = requiredDate(j, "capturedAt");
}

}  // namespace parlix
