// The recorder panel's memory of where it was placed during one recording: the decision
// for the current press, the one actually applied, the placement source it is pinned to,
// and whether the user dragged it somewhere of their own.
#pragma once

#include <cstdint>
#include <optional>

#include "Parlix/Input/UIPositioningResolver.h"

namespace parlix {

// A value owned by the floating window manager; main thread only.
struct HUDPositioningSession {
  // automatic (with the source pinned for the rest of the showing, if any) or placed by
  // the user's drag at `frameOrigin`.
  struct Mode {
    bool sessionManual = false;
    std::optional<PositionSource> pinnedSource;  // automatic only
    Point frameOrigin;                           // sessionManual only
    static Mode automatic(std::optional<PositionSource> pinned = std::nullopt) { return {false, std::move(pinned), {}}; }
    static Mode manual(Point origin) { return {true, std::nullopt, origin}; }
  };

  Mode mode = Mode::automatic();
  std::optional<PositioningDecision> currentDecision;
  std::optional<PositioningDecision> lastAppliedDecision;
  uint64_t latestSessionID = 0;

  // A press starts placing the panel. A drag of the same (or an older) session keeps its
  // place; `preservingDecision` keeps the decision already made for this session.
  void beginSession(std::optional<uint64_t> sessionID, bool preservingDecision);
  // false: the decision belongs to an older session and is ignored.
  bool accept(const PositioningDecision& decision);
  // Remembers the applied decision and pins its source (never the screen bottom) the first
  // time a source is applied in automatic mode.
  void recordApplied(const PositioningDecision& decision, const std::optional<PositionSource>& source);
  // Forgets the decisions (and, in automatic mode, the pinned source).
  void reset();
};

}  // namespace parlix
