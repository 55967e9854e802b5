// Revision numbering of pass-through streaming text.
#include "Shared/Stream/PassThroughStreamingAssembler.h"

#include "Shared/Text/UnicodeText.h"

namespace parlix {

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
