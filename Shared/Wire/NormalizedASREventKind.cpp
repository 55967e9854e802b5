// Raw values of NormalizedASREventKind.
#include "Shared/Wire/NormalizedASREventKind.h"

#include "Shared/Foundation/JsonFields.h"

namespace parlix {
namespace {
constexpr EnumTable<NormalizedASREventKind, 3> kTable{{{
    {NormalizedASREventKind::partial, "partial"},
    {NormalizedASREventKind::finalSegment, "final_segment"},
    {NormalizedASREventKind::sessionFinal, "session_final"},
}}};
}  // namespace

std::string_view NormalizedASREventKinds::rawValue(NormalizedASREventKind kind) { return kTable.raw(kind); }

std::optional<NormalizedASREventKind> NormalizedASREventKinds::fromRawValue(std::string_view raw) {
  return kTable.parse(raw);
}

std::optional<NormalizedASREventKind> NormalizedASREventKinds::from(
    const std::optional<std::map<std::string, std::string>>& metadata) {
  if (!metadata || metadata->empty()) return std::nullopt;
  const auto it = metadata->find(std::string(metadataKey));
  if (it == metadata->end()) return std::nullopt;
  return kTable.parse(it->second);
}

void to_json(nlohmann::json& j, NormalizedASREventKind kind) { j = std::string(kTable.raw(kind)); }
void from_json(const nlohmann::json& j, NormalizedASREventKind& kind) {
  kind = rawValueFromJson(j, kTable, "NormalizedASREventKind");
}

}  // namespace parlix
