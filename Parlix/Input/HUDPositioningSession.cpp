// The per-showing placement bookkeeping of the recorder panel.
#include "Parlix/Input/HUDPositioningSession.h"

#include <algorithm>

namespace parlix {

void HUDPositioningSession::beginSession(std::optional<uint64_t> sessionID, bool preservingDecision) {
  const auto previous = currentDecision;
  const uint64_t before = latestSessionID;
  if (sessionID) latestSessionID = std::max(latestSessionID, *sessionID);
  if (mode.sessionManual && sessionID && before >= *sessionID) {
    lastAppliedDecision.reset();
    return;
  }
  mode = Mode::automatic();
  currentDecision.reset();
  lastAppliedDecision.reset();
  if (preservingDecision && sessionID && previous && previous->sessionID == sessionID) currentDecision = previous;
}

bool HUDPositioningSession::accept(const PositioningDecision& decision) {
  if (decision.sessionID && *decision.sessionID < latestSessionID) return false;
  if (decision.sessionID) latestSessionID = *decision.sessionID;
  currentDecision = decision;
  return true;
}

void HUDPositioningSession::recordApplied(const PositioningDecision& decision, const std::optional<PositionSource>& source) {
  lastAppliedDecision = decision;
  if (!mode.sessionManual && source && !mode.pinnedSource && source->kind() != PositionSource::Kind::screenBottom) {
    mode.pinnedSource = source;
  }
}

void HUDPositioningSession::reset() {
  currentDecision.reset();
  lastAppliedDecision.reset();
  if (!mode.sessionManual) mode.pinnedSource.reset();
}

}  // namespace parlix
