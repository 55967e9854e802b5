// Remembers which sentence periods of a streaming recogniser's display candidates were
// provisional (a later candidate went on past them) and writes them as commas wherever
// text follows them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// A value owned by one recognition session and used from one executor at a time. For
// every display candidate the owner calls observe() and then reconcile() on the same
// candidate.
struct ProvisionalPunctuationReconciler {
  struct Confirmed {
    std::string core;
    std::string period;  // "。" or "."
    bool operator==(const Confirmed&) const = default;
  };

  std::string previousCore;
  std::string previousTrailingPeriod;           // empty when the last candidate ended otherwise
  std::vector<Confirmed> confirmedProvisional;  // only grows

  // A blank candidate changes nothing. A held period is confirmed as provisional when the
  // candidate (。 and ， read as . and ,) begins with the held core and is at least two
  // characters longer than it.
  void observe(std::string_view candidate);
  // Each confirmed pair, searched in confirmation order after the previous pair's match,
  // turns its period into the matching comma (。 → ，, . → ,) when more text follows it.
  std::string reconcile(std::string_view text) const;
};

}  // namespace parlix
