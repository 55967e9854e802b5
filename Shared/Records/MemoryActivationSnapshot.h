// Which memory entries were activated for one use of the memory: the seeds found
// directly and the entries reached from them over the memory graph. Kept with the records
// because a session record carries one; the memory libraries build on Records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/Uuid.h"
#include "Shared/Records/MemorySeedChannel.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

// A value; any thread. make() and merging() give snapshots without repeated entries,
// whose activated entries hang from their seeds, of at most 40 nodes and 4000 encoded
// bytes; decoded snapshots are taken as stored.
struct MemoryActivationSnapshot {
  static constexpr std::size_t maxNodeCount = 40;
  static constexpr std::size_t maxEncodedBytes = 4000;

  struct Seed {
    Uuid entryId;
    std::string text;
    MemorySeedChannel channel = MemorySeedChannel::keyword;
    std::optional<std::string> matchedKeyword;

    bool operator==(const Seed& other) const;
  };

  // The link that reached an entry while the graph was walked.
  struct Path {
    Uuid parentSeedId;
    int64_t hop = 1;
    std::string edgeKind;  // an EdgeKind raw value, or "projectTag"

    // A hop below 1 is stored as 1.
    static Path make(Uuid parentSeedId, int64_t hop, std::string edgeKind);
    bool operator==(const Path& other) const;
  };

  struct Activated {
    Uuid entryId;
    std::string text;
    Uuid parentSeedId;
    int64_t hop = 1;
    std::string edgeKind;

    // A hop below 1 is stored as 1.
    static Activated make(Uuid entryId, std::string text, Uuid parentSeedId, int64_t hop, std::string edgeKind);
    bool operator==(const Activated& other) const;
  };

  std::vector<Seed> seeds;
  std::vector<Activated> activated;
  Date capturedAt;

  // First occurrence of an entry wins (seeds before activated entries); then the node
  // cap (activated entries give way first), the parent filter, and trimming from the end
  // (activated entries first) until the compact JSON fits in 4000 bytes.
  static MemoryActivationSnapshot make(std::vector<Seed> seeds, std::vector<Activated> activated, Date capturedAt);
  // All seeds and all activated entries in list order, the first snapshot's time, built
  // by make(); nothing for an empty list.
  static std::optional<MemoryActivationSnapshot> merging(const std::vector<MemoryActivationSnapshot>& snapshots);
  // Bytes of the compact JSON with ISO 8601 dates and escaped slashes; SIZE_MAX when it
  // cannot be encoded.
  static std::size_t encodedSize(const MemoryActivationSnapshot& snapshot);

  bool isEmpty() const { return seeds.empty() && activated.empty(); }
  bool operator==(const MemoryActivationSnapshot& other) const = default;
};

// Keys equal the field names; all required but "matchedKeyword".
void to_json(nlohmann::json& j, const MemoryActivationSnapshot::Seed& s);
void from_json(const nlohmann::json& j, MemoryActivationSnapshot::Seed& s);
void to_json(nlohmann::json& j, const MemoryActivationSnapshot::Activated& a);
void from_json(const nlohmann::json& j, MemoryActivationSnapshot::Activated& a);
void to_json(nlohmann::json& j, const MemoryActivationSnapshot::Path& p);
void from_json(const nlohmann::json& j, MemoryActivationSnapshot::Path& p);
void to_json(nlohmann::json& j, const MemoryActivationSnapshot& s);
void from_json(const nlohmann::json& j, MemoryActivationSnapshot& s);

}  // namespace parlix
