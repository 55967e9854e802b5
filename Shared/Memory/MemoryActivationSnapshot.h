// Which memory entries were activated for one use of the memory: the seeds found
// directly and the entries reached from them over the memory graph.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/Uuid.h"
#include "Shared/Memory/MemorySeedChannel.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

// A value; any thread. Decoded snapshots are taken as stored.
struct MemoryActivationSnapshot {
  struct Seed {
    Uuid entryId;
    std::string text;
    MemorySeedChannel channel = MemorySeedChannel::keyword;
    std::optional<std::string> matchedKeyword;

    bool operator==(const Seed& other) const;
  };

  struct Activated {
    Uuid entryId;
    std::string text;
    Uuid parentSeedId;
    int64_t hop = 1;
    std::string edgeKind;

    bool operator==(const Activated& other) const;
  };

  std::vector<Seed> seeds;
  std::vector<Activated> activated;
  Date capturedAt;

  bool isEmpty() const { return seeds.empty() && activated.empty(); }
  bool operator==(const MemoryActivationSnapshot& other) const = default;
};

// Keys equal the field names; all required but "matchedKeyword".
void to_json(nlohmann::json& j, const MemoryActivationSnapshot::Seed& s);
void from_json(const nlohmann::json& j, MemoryActivationSnapshot::Seed& s);
void to_json(nlohmann::json& j, const MemoryActivationSnapshot::Activated& a);
void from_json(const nlohmann::json& j, MemoryActivationSnapshot::Activated& a);
void to_json(nlohmann::json& j, const MemoryActivationSnapshot& s);
void from_json(const nlohmann::json& j, MemoryActivationSnapshot& s);

}  // namespace parlix
