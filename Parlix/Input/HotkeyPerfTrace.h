// Timing marks of one dictation, from the hotkey to the text in the target field: every
// stage drops a named mark into the current trace, and the finished trace writes one
// summary line ("HOTKEY_PIPELINE_TRACE ...") with the derived durations.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Uuid.h"

namespace parlix {

class MainScheduler;

// Main thread only; callers elsewhere hop to it. A mark costs one map insert.
class HotkeyPerfTrace {
 public:
  using Date = std::chrono::system_clock::time_point;

  struct Trace {
    std::string label;
    double start = 0;  // uptime seconds
    double last = 0;
    std::map<std::string, double> marks;  // name -> uptime of its first occurrence
    std::string inputBoundary;            // "event_callback" or "synthetic"
    std::optional<OSSignpostID> pipelineSignpostID, panelSignpostID, asrStartSignpostID, injectionSignpostID;
    bool panelSignpostEnded = false, asrStartSignpostEnded = false, injectionSignpostEnded = false;
  };

  // The process's trace, on the system's clocks.
  static HotkeyPerfTrace& shared();
  // clock: where uptime and now() are read; null for the system's clocks.
  explicit HotkeyPerfTrace(const MainScheduler* clock = nullptr);

  // Finishes an open hotkey trace as "superseded", starts a new one at the event's
  // uptime (now when absent) and marks "hotkey_received" and "hotkey_handler".
  Uuid beginHotkeyTrace(std::optional<double> eventUptime = std::nullopt);
  void mark(const std::string& name);
  void mark(const std::string& name, Date at);
  void appendMark(const std::string& name, const std::optional<Uuid>& traceID, double uptime);
  void finishCurrentHotkeyTrace(const std::string& outcome, std::optional<double> uptime = std::nullopt);
  void finishCurrentHotkeyTrace(const std::string& outcome, Date at);
  void finishTrace(const std::optional<Uuid>& traceID, const std::string& outcome, double uptime);

  std::optional<Uuid> currentHotkeyTraceID() const { return currentHotkeyTraceID_; }
  const Trace* trace(const Uuid& id) const;
  // The summary line of a trace finished with `outcome` (the mark of that name, else its
  // last mark, ends it).
  static std::string summaryLine(const Uuid& id, const Trace& trace, const std::string& outcome);

 private:
  double uptime() const;
  double uptime(Date at) const;
  Uuid startTrace(const std::string& label, std::optional<double> uptime);
  void signpostStep(Trace& trace, const std::string& name);

  const MainScheduler* clock_;
  std::map<Uuid, Trace> traces_;
  std::optional<Uuid> currentHotkeyTraceID_;
};

}  // namespace parlix
