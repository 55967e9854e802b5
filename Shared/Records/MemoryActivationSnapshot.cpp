// Normalisation, merging, JSON and equality of the memory activation snapshot and its
// seed channel.
#include "Shared/Records/MemoryActivationSnapshot.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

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

MemoryActivationSnapshot::Path MemoryActivationSnapshot::Path::make(Uuid parentSeedId, int64_t hop,
                                                                    std::string edgeKind) {
  return Path{parentSeedId, std::max<int64_t>(1, hop), std::move(edgeKind)};
}

bool MemoryActivationSnapshot::Path::operator==(const Path& o) const {
  return parentSeedId == o.parentSeedId && hop == o.hop && fieldEquals(edgeKind, o.edgeKind);
}

MemoryActivationSnapshot::Activated MemoryActivationSnapshot::Activated::make(Uuid entryId, std::string text,
                                                                              Uuid parentSeedId, int64_t hop,
                                                                              std::string edgeKind) {
  return Activated{entryId, std::move(text), parentSeedId, std::max<int64_t>(1, hop), std::move(edgeKind)};
}

std::size_t MemoryActivationSnapshot::encodedSize(const MemoryActivationSnapshot& snapshot) {
  try {
    DateCodingScope iso(DateCoding::iso8601);
    const std::string text = nlohmann::json(snapshot).dump();
    // The budget counts a slash inside a string as two bytes, as an escaping encoder writes it.
    return text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '/'));
  } catch (const std::exception&) {
    return std::numeric_limits<std::size_t>::max();
  }
}

MemoryActivationSnapshot MemoryActivationSnapshot::make(std::vector<Seed> seeds, std::vector<Activated> activated,
                                                        Date capturedAt) {
  std::unordered_set<Uuid> seen;
  std::vector<Seed> keptSeeds;
  for (auto& seed : seeds) {
    if (seen.insert(seed.entryId).second) keptSeeds.push_back(std::move(seed));
  }
  std::vector<Activated> keptActivated;
  for (auto& entry : activated) {
    if (seen.insert(entry.entryId).second) keptActivated.push_back(std::move(entry));
  }
  if (keptSeeds.size() + keptActivated.size() > maxNodeCount) {
    keptActivated.resize(keptSeeds.size() >= maxNodeCount ? 0 : std::min(keptActivated.size(), maxNodeCount - keptSeeds.size()));
    if (keptSeeds.size() > maxNodeCount) keptSeeds.resize(maxNodeCount);
  }
  const auto build = [&] {
    MemoryActivationSnapshot result;
    result.seeds = keptSeeds;
    std::unordered_set<Uuid> seedIds;
    for (const auto& seed : keptSeeds) seedIds.insert(seed.entryId);
    for (const auto& entry : keptActivated) {
      if (seedIds.contains(entry.parentSeedId)) result.activated.push_back(entry);
    }
    result.capturedAt = capturedAt;
    return result;
  };
  MemoryActivationSnapshot result = build();
  while (encodedSize(result) > maxEncodedBytes && !(keptSeeds.empty() && keptActivated.empty())) {
    if (!keptActivated.empty()) {
      keptActivated.pop_back();
    } else {
      keptSeeds.pop_back();
    }
    result = build();
  }
  return result;
}

std::optional<MemoryActivationSnapshot> MemoryActivationSnapshot::merging(
    const std::vector<MemoryActivationSnapshot>& snapshots) {
  if (snapshots.empty()) return std::nullopt;
  std::vector<Seed> seeds;
  std::vector<Activated> activated;
  for (const auto& snapshot : snapshots) {
    seeds.insert(seeds.end(), snapshot.seeds.begin(), snapshot.seeds.end());
    activated.insert(activated.end(), snapshot.activated.begin(), snapshot.activated.end());
  }
  return make(std::move(seeds), std::move(activated), snapshots.front().capturedAt);
}

void to_json(nlohmann::json& j, const MemoryActivationSnapshot::Path& p) {
  j = {{"parentSeedId", p.parentSeedId}, {"hop", p.hop}, {"edgeKind", p.edgeKind}};
}

void from_json(const nlohmann::json& j, MemoryActivationSnapshot::Path& p) {
  p.parentSeedId = requiredField<Uuid>(j, "parentSeedId");
  p.hop = requiredField<int64_t>(j, "hop");
  p.edgeKind = requiredField<std::string>(j, "edgeKind");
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
