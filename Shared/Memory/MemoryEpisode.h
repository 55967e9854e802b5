// A short summary of a run of dictation sessions with one memory entity, with the
// sessions it covers and the terms that stood out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/Uuid.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

// A value identified by `id`; any thread. Fields hold what they were given; only make()
// shortens the summary.
struct MemoryEpisode {
  static constexpr std::size_t maxSummaryCharacters = 200;

  std::string id;
  std::string entityId;  // the MemoryEntity the episode belongs to
  std::optional<std::string> threadKey;
  std::optional<Date> startedAt;
  std::optional<Date> endedAt;
  std::string summary;
  std::string generator;  // what produced the summary
  std::vector<std::string> salientTerms;
  std::vector<Uuid> sourceSessionIds;
  Date createdAt;
  int64_t schemaVersion = 4;

  // Keeps the first 200 characters (grapheme clusters) of the summary.
  static MemoryEpisode make(MemoryEpisode fields);

  bool operator==(const MemoryEpisode& other) const;
};

void to_json(nlohmann::json& j, const MemoryEpisode& e);
void from_json(const nlohmann::json& j, MemoryEpisode& e);

}  // namespace parlix
