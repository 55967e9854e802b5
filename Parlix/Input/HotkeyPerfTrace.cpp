// Pipeline timing marks and their summary line.
#include "Parlix/Input/HotkeyPerfTrace.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "Parlix/Input/MainScheduler.h"
#include "Platform/System/ProcessInfo.h"

namespace parlix {

namespace {

using Interval = AppLogger::SignpostInterval;
using Event = AppLogger::SignpostEvent;

std::optional<double> markTime(const HotkeyPerfTrace::Trace& t, const std::string& name) {
  const auto it = t.marks.find(name);
  return it == t.marks.end() ? std::nullopt : std::optional<double>(it->second);
}

// Whole milliseconds, halves away from zero, never negative.
std::string wholeMs(double seconds) { return std::to_string(std::max<long long>(std::llround(seconds * 1000), 0)); }

std::string span(std::optional<double> from, std::optional<double> to) {
  if (!from || !to) return "nil";
  return wholeMs(*to - *from);
}

}  // namespace

HotkeyPerfTrace& HotkeyPerfTrace::shared() {
  static HotkeyPerfTrace trace;
  return trace;
}

HotkeyPerfTrace::HotkeyPerfTrace(const MainScheduler* clock) : clock_(clock) {}

double HotkeyPerfTrace::uptime() const { return clock_ ? clock_->uptime() : platform::ProcessInfo::uptimeSeconds(); }

double HotkeyPerfTrace::uptime(Date at) const {
  const Date now = clock_ ? clock_->now() : std::chrono::system_clock::now();
  return uptime() + std::chrono::duration<double>(at - now).count();
}

const HotkeyPerfTrace::Trace* HotkeyPerfTrace::trace(const Uuid& id) const {
  const auto it = traces_.find(id);
  return it == traces_.end() ? nullptr : &it->second;
}

Uuid HotkeyPerfTrace::beginHotkeyTrace(std::optional<double> eventUptime) {
  if (currentHotkeyTraceID_) finishCurrentHotkeyTrace("superseded", uptime());
  const Uuid id = startTrace("hotkey", eventUptime);
  currentHotkeyTraceID_ = id;
  appendMark("hotkey_received", id, eventUptime.value_or(uptime()));
  appendMark("hotkey_handler", id, uptime());
  return id;
}

Uuid HotkeyPerfTrace::startTrace(const std::string& label, std::optional<double> eventUptime) {
  const Uuid id = Uuid::random();
  Trace t;
  t.label = label;
  t.start = t.last = eventUptime.value_or(uptime());
  t.inputBoundary = eventUptime ? "event_callback" : "synthetic";
  t.pipelineSignpostID = AppLogger::hotkey().beginInterval(Interval::hotkeyToInjectionComplete);
  t.panelSignpostID = AppLogger::hotkey().beginInterval(Interval::hotkeyHandlerToPanelAlphaReady);
  t.asrStartSignpostID = AppLogger::asr().beginInterval(Interval::hotkeyToASRReady);
  traces_.emplace(id, std::move(t));
  return id;
}

void HotkeyPerfTrace::mark(const std::string& name) {
  if (currentHotkeyTraceID_) appendMark(name, currentHotkeyTraceID_, uptime());
}

void HotkeyPerfTrace::mark(const std::string& name, Date at) {
  if (currentHotkeyTraceID_) appendMark(name, currentHotkeyTraceID_, uptime(at));
}

void HotkeyPerfTrace::appendMark(const std::string& name, const std::optional<Uuid>& traceID, double at) {
  if (!traceID) return;
  const auto it = traces_.find(*traceID);
  if (it == traces_.end()) return;
  Trace& t = it->second;
  if (t.marks.emplace(name, at).second) signpostStep(t, name);
  t.last = at;
}

void HotkeyPerfTrace::signpostStep(Trace& t, const std::string& name) {
  static const std::map<std::string, Event> kEvents = {
      {"hotkey_received", Event::hotkeyReceived}, {"panel_visible_state", Event::panelVisibleState},
      {"panel_alpha_ready", Event::panelAlphaReady}, {"startRecording_enter", Event::asrStart},
      {"asr_ready", Event::asrReady}, {"asr_final_received", Event::asrFinal},
      {"injection_entered", Event::injectionReady}, {"paste_sent", Event::pasteSent},
      {"injection_completed", Event::injectionComplete}};
  if (t.pipelineSignpostID) {
    if (const auto e = kEvents.find(name); e != kEvents.end()) AppLogger::hotkey().signpostEvent(e->second, *t.pipelineSignpostID);
  }
  if (name == "panel_alpha_ready" && t.panelSignpostID && !t.panelSignpostEnded) {
    AppLogger::hotkey().endInterval(Interval::hotkeyHandlerToPanelAlphaReady, *t.panelSignpostID);
    t.panelSignpostEnded = true;
  } else if (name == "asr_ready" && t.asrStartSignpostID && !t.asrStartSignpostEnded) {
    AppLogger::asr().endInterval(Interval::hotkeyToASRReady, *t.asrStartSignpostID);
    t.asrStartSignpostEnded = true;
  } else if (name == "asr_final_received" && !t.injectionSignpostID) {
    t.injectionSignpostID = AppLogger::injection().beginInterval(Interval::asrFinalToInjectionComplete);
  } else if (name == "paste_sent" || name == "injection_completed") {
    if (t.injectionSignpostID && !t.injectionSignpostEnded) {
      AppLogger::injection().endInterval(Interval::asrFinalToInjectionComplete, *t.injectionSignpostID);
      t.injectionSignpostEnded = true;
    }
    if (t.pipelineSignpostID) AppLogger::hotkey().endInterval(Interval::hotkeyToInjectionComplete, *t.pipelineSignpostID);
  }
}

void HotkeyPerfTrace::finishCurrentHotkeyTrace(const std::string& outcome, std::optional<double> at) {
  if (!currentHotkeyTraceID_) return;
  const Uuid id = *currentHotkeyTraceID_;
  currentHotkeyTraceID_.reset();
  finishTrace(id, outcome, at.value_or(uptime()));
}

void HotkeyPerfTrace::finishCurrentHotkeyTrace(const std::string& outcome, Date at) {
  finishCurrentHotkeyTrace(outcome, uptime(at));
}

void HotkeyPerfTrace::finishTrace(const std::optional<Uuid>& traceID, const std::string& outcome, double at) {
  if (!traceID) return;
  appendMark(outcome, traceID, at);
  const auto it = traces_.find(*traceID);
  if (it == traces_.end()) return;
  const Trace t = std::move(it->second);
  traces_.erase(it);
  AppLogger::hotkey().notice(summaryLine(*traceID, t, outcome), LogTier::p0);
}

std::string HotkeyPerfTrace::summaryLine(const Uuid& id, const Trace& t, const std::string& outcome) {
  const double first = markTime(t, "hotkey_received").value_or(t.start);
  const double end = markTime(t, outcome).value_or(t.last);
  const auto paste = markTime(t, "paste_sent") ? markTime(t, "paste_sent") : markTime(t, "injection_completed");
  const auto since = [&](const char* name) {
    const auto m = markTime(t, name);
    return m ? wholeMs(*m - first) : std::string("nil");
  };
  const auto m = [&](const char* name) { return markTime(t, name); };

  std::string line = fmt::format(
      "HOTKEY_PIPELINE_TRACE id={} source={} outcome={} input_boundary={} panel_boundary=appkit_alpha_ready "
      "clock=monotonic ",
      id.uuidString(), t.label, outcome, t.inputBoundary);
  const std::pair<const char*, std::string> pairs[] = {
      {"hotkey_queue_ms", since("hotkey_handler")},
      {"hotkey_to_panel_state_ms", since("panel_visible_state")},
      {"hotkey_to_panel_order_front_ms", since("panel_order_front")},
      {"hotkey_to_panel_alpha_ready_ms", since("panel_alpha_ready")},
      {"hotkey_to_panel_layout_ms", since("panel_layout_ready")},
      {"hotkey_to_asr_start_ms", since("startRecording_enter")},
      {"asr_start_to_ready_ms", span(m("startRecording_enter"), m("asr_ready"))},
      {"hotkey_to_asr_ready_ms", since("asr_ready")},
      {"asr_ready_to_final_ms", span(m("asr_ready"), m("asr_final_received"))},
      {"final_to_injection_ready_ms", span(m("asr_final_received"), m("injection_entered"))},
      {"injection_ready_to_paste_ms", span(m("injection_entered"), paste)},
      {"final_to_paste_ms", span(m("asr_final_received"), paste)},
      {"total_ms", wholeMs(end - first)},
  };
  for (const auto& [key, value] : pairs) line += fmt::format("{}={} ", key, value);
  line += "draft_boundary=state_published completion_boundary=injection_api_return ";

  // The rewrite's own durations, in key order, each only when both marks are there in order.
  static const std::map<std::string, std::pair<const char*, const char*>> kAi = {
      {"stop_to_final_ms", {"stop_requested", "asr_final_received"}},
      {"final_to_context_ms", {"asr_final_received", "ai_context_completed"}},
      {"context_to_first_request_ms", {"ai_context_completed", "ai_first_request"}},
      {"first_request_to_response_ms", {"ai_first_request", "ai_first_response"}},
      {"response_to_finisher_ms", {"ai_first_response", "ai_finisher_completed"}},
      {"stop_to_first_draft_ms", {"stop_requested", "ai_first_draft_published"}},
      {"stop_to_ai_finished_ms", {"stop_requested", "ai_run_finished"}},
      {"stop_to_injection_return_ms", {"stop_requested", "injection_returned"}},
  };
  std::vector<std::string> ai;
  for (const auto& [key, marks] : kAi) {
    const auto a = m(marks.first), b = m(marks.second);
    if (a && b && *a <= *b) ai.push_back(fmt::format("{}={:.1f}", key, (*b - *a) * 1000));
  }
  for (std::size_t i = 0; i < ai.size(); ++i) line += (i ? " " : "") + ai[i];
  return line;
}

}  // namespace parlix
