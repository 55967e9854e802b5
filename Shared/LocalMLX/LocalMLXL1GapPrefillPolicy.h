// Whether the local model may prefill prompt prefixes while a dictation is still running
// (level 1: gap and carry-over prefills; level 2: the prefix-anchor prefill), decided by an
// environment variable and marker files in the log folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlix {

// Stateless; the environment and the markers are read on every check. Any thread.
class LocalMLXL1GapPrefillPolicy {
 public:
  static constexpr std::string_view environmentKey = "PARLIX_L1_GAP_PREFILL";
  static constexpr std::string_view enabledMarkerName = ".l1_gap_prefill_enabled";
  static constexpr std::string_view disabledMarkerName = ".l1_gap_prefill_disabled";
  static constexpr std::string_view l2DisabledMarkerName = ".l2_gap_prefill_disabled";
  static constexpr double carryTTLSeconds = 600.0;  // lifetime of a carried-over prefill

  // Markers in the log folder ($XDG_STATE_HOME/parlix/logs); only their existence counts.
  static bool isEnabled();
  static bool isL2Enabled();

  // Off with the disabled marker; else the variable when it says yes or no (true/yes/on/1,
  // false/no/off/0, any case, trimmed); else enabledMarkerExists or defaultEnabled.
  static bool resolve(const std::optional<std::string>& environmentValue, bool enabledMarkerExists,
                      bool disabledMarkerExists, bool defaultEnabled);
  // Level 2 only with level 1 and without its disabled marker.
  static bool resolveL2(bool l1Enabled, bool l2DisabledMarkerExists) { return l1Enabled && !l2DisabledMarkerExists; }
};

}  // namespace parlix
