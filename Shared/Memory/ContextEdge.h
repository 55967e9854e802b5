// One directed, weighted link of the memory graph, between two entries or between an
// entity's endpoint and an entry.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

enum class EdgeKind {
  mentionedWith,  // two entries
  entityMention,  // an entity endpoint (MemoryEntityEndpoint) and an entry
};

inline constexpr EnumTable<EdgeKind, 2> kEdgeKindTable{{{
    {EdgeKind::mentionedWith, "mentionedWith"},
    {EdgeKind::entityMention, "entityMention"},
}}};

enum class EdgeSource { manual, dreamExtracted, llmSuggested, migrated };

inline constexpr EnumTable<EdgeSource, 4> kEdgeSourceTable{{{
    {EdgeSource::manual, "manual"},
    {EdgeSource::dreamExtracted, "dreamExtracted"},
    {EdgeSource::llmSuggested, "llmSuggested"},
    {EdgeSource::migrated, "migrated"},
}}};

// A value identified by `id`; any thread. Only make() clamps the weight.
struct ContextEdge {
  Uuid id;
  Uuid fromId;
  Uuid toId;
  EdgeKind kind = EdgeKind::mentionedWith;
  double weight = 1.0;  // 0 to 1
  EdgeSource source = EdgeSource::manual;
  Date createdAt;

  // The weight into 0…1; not a number becomes 1.
  static ContextEdge make(Uuid id, Uuid fromId, Uuid toId, EdgeKind kind, double weight, EdgeSource source,
                          Date createdAt);

  bool isSelfLoop() const { return fromId == toId; }
  // All seven fields; a NaN weight equals nothing.
  bool operator==(const ContextEdge& other) const = default;
};

// Every key required; a decoded weight is kept as stored.
void to_json(nlohmann::json& j, const ContextEdge& e);
void from_json(const nlohmann::json& j, ContextEdge& e);
void to_json(nlohmann::json& j, EdgeKind kind);
void from_json(const nlohmann::json& j, EdgeKind& kind);
void to_json(nlohmann::json& j, EdgeSource source);
void from_json(const nlohmann::json& j, EdgeSource& source);

}  // namespace parlix
