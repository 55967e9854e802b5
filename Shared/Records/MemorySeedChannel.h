// How a memory entry became a seed of a context pack; part of the activation snapshot.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

enum class MemorySeedChannel {
  confirmedCorrection, entityTerm, scenarioScope, keyword, phoneticScene, globalFallback, graphNeighbor,
};

inline constexpr EnumTable<MemorySeedChannel, 7> kMemorySeedChannelTable{{{
    {MemorySeedChannel::confirmedCorrection, "correction"},
    {MemorySeedChannel::entityTerm, "entity"},
    {MemorySeedChannel::scenarioScope, "scope"},
    {MemorySeedChannel::keyword, "keyword"},
    {MemorySeedChannel::phoneticScene, "phonetic"},
    {MemorySeedChannel::globalFallback, "global"},
    {MemorySeedChannel::graphNeighbor, "graph"},
}}};

// By raw value; an unknown raw value throws UnknownRawValueError.
void to_json(nlohmann::json& j, MemorySeedChannel channel);
void from_json(const nlohmann::json& j, MemorySeedChannel& channel);

}  // namespace parlix
