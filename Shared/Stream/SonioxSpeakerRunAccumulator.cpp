// Speaker runs of a transcript with speakers.
#include "Shared/Stream/SonioxSpeakerRunAccumulator.h"

#include <algorithm>

namespace parlix {

void SonioxSpeakerRunAccumulator::append(std::string_view text, const std::optional<std::string>& speaker,
                                         std::optional<int64_t> startMs, std::optional<int64_t> endMs) {
  if (!runs_.empty() && runs_.back().speaker == speaker) {
    Run& last = runs_.back();
    last.text.append(text);
    if (endMs) last.endMs = endMs;
    return;
  }
  runs_.push_back(Run{speaker, std::string(text), startMs, endMs});
}

bool SonioxSpeakerRunAccumulator::hasLabeledSpeaker() const {
  return std::any_of(runs_.begin(), runs_.end(), [](const Run& run) { return run.speaker.has_value(); });
}

}  // namespace parlix
