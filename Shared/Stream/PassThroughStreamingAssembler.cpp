// Revision numbering of pass-through streaming text.
#include "Shared/Stream/PassThroughStreamingAssembler.h"

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

constexpr EnumTable<SimulatedStreamingTextSemantics, 2> kSemantics{{{
    {SimulatedStreamingTextSemantics::absoluteDisplay, "absolute_display"},
    {SimulatedStreamingTextSemantics::displayOnly, "display_only"},
}}};

}  // namespace

std::string_view SimulatedStreamingTextSemanticsTable::rawValue(SimulatedStreamingTextSemantics value) {
  return kSemantics.raw(value);
}

std::optional<SimulatedStreamingTextSemantics> SimulatedStreamingTextSemanticsTable::fromRawValue(
    std::string_view raw) {
  return kSemantics.parse(raw);
}

void to_json(nlohmann::json& j, SimulatedStreamingTextSemantics value) {
  j = SimulatedStreamingTextSemanticsTable::rawValue(value);
}

void from_json(const nlohmann::json& j, SimulatedStreamingTextSemantics& value) {
  value = rawValueFromJson(j, kSemantics, "SimulatedStreamingTextSemantics");
}

std::optional<SimulatedStreamingTextUpdate> PassThroughStreamingAssembler::ingest(std::string_view text,
                                                                                   bool isUtteranceFinal,
                                                                                   bool isSessionFinal) {
  const auto trimmed = UnicodeText::trimmingWhitespaceAndNewlines(text);
  if (trimmed.empty() || UnicodeText::canonicallyEqual(trimmed, latestText_)) return std::nullopt;
  latestText_ = std::string(trimmed);
  ++revision_;
  return SimulatedStreamingTextUpdate{latestText_, isSessionFinal, isUtteranceFinal, revision_};
}

std::optional<SimulatedStreamingTextUpdate> PassThroughStreamingAssembler::finalize() {
  if (latestText_.empty()) return std::nullopt;
  ++revision_;
  return SimulatedStreamingTextUpdate{latestText_, true, true, revision_};
}

void PassThroughStreamingAssembler::reset() {
  latestText_.clear();
  revision_ = 0;
}

}  // namespace parlix
