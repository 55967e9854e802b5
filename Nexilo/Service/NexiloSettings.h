// The orchestrator's timing and size settings, with the test-only overrides that keep
// multi-process tests fast.
#pragma once

#include <cstddef>

namespace parlix {

// A plain value, read once at start-up. Any thread.
struct NexiloSettings {
  double gracePeriodSeconds = 60.0;      // idle time before the process exits
  double sessionTimeoutSeconds = 300.0;  // a stream without audio for longer is dropped
  double sweepIntervalSeconds = 10.0;    // how often stale streams are looked for
  double startupProbeDelaySeconds = 0.2;
  double connectionBackoffSeconds = 0.25;
  std::size_t maxStreamRecords = 5;
  // At the stream cap, a stream silent for longer than this may make room for a new one.
  double evictableIdleSeconds = 30.0;
  // A client that went away has this long to reconnect and go on with its streams.
  double abandonedStreamGraceSeconds = 2.0;

  // The defaults. In test builds, a process hosted by the test runner also reads
  // PARLIX_TEST_NEXILO_GRACE_SECONDS, PARLIX_TEST_NEXILO_SESSION_TIMEOUT_SECONDS and
  // PARLIX_TEST_NEXILO_SWEEP_SECONDS (positive numbers; anything else is ignored).
  static NexiloSettings fromEnvironment();
};

}  // namespace parlix
