// Construction rule and JSON of memory-graph edges.
#include "Shared/Memory/ContextEdge.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

ContextEdge ContextEdge::make(Uuid id, Uuid fromId, Uuid toId, EdgeKind kind, double weight, EdgeSource source,
                              Date createdAt) {
  const double clamped = std::isnan(weight) ? 1.0 : std::max(0.0, std::min(weight, 1.0));
  return ContextEdge{id, fromId, toId, kind, clamped, source, createdAt};
}

void to_json(nlohmann::json& j, EdgeKind kind) { j = kEdgeKindTable.raw(kind); }
void from_json(const nlohmann::json& j, EdgeKind& kind) { kind = rawValueFromJson(j, kEdgeKindTable, "EdgeKind"); }
void to_json(nlohmann::json& j, EdgeSource source) { j = kEdgeSourceTable.raw(source); }
void from_json(const nlohmann::json& j, EdgeSource& source) {
  source = rawValueFromJson(j, kEdgeSourceTable, "EdgeSource");
}

void to_json(nlohmann::json& j, const ContextEdge& e) {
  j = {{"id", e.id},         {"fromId", e.fromId}, {"toId", e.toId},
       {"kind", e.kind},     {"weight", e.weight}, {"source", e.source},
       {"createdAt", dateToJson(e.createdAt)}};
}

void from_json(const nlohmann::json& j, ContextEdge& e) {
  e.id = requiredField<Uuid>(j, "id");
  e.fromId = requiredField<Uuid>(j, "fromId");
  e.toId = requiredField<Uuid>(j, "toId");
  e.kind = requiredRawValue(j, "kind", kEdgeKindTable);
  e.weight = requiredField<double>(j, "weight");
  e.source = requiredRawValue(j, "source", kEdgeSourceTable);
  e.createdAt = requiredDate(j, "createdAt");
}

}  // namespace parlix
