// Pipeline timing marks and the one summary line a finished trace writes.
#include <gtest/gtest.h>

#include "Parlix/Input/HotkeyPerfTrace.h"
#include "tests/Parlix/Input/InputFakes.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

class HotkeyPerfTraceTest : public ::testing::Test {
 protected:
  HotkeyPerfTraceTest() : log_(test::LogRecorder::install()) {}
  // Marks `name` at `t` seconds after the clock's start.
  void markAt(const std::string& name, double t) {
    clock_.advance(t - (clock_.uptime() - start_));
    trace_.mark(name);
  }
  std::string lineOf(const Uuid& id) {
    const auto lines = log_->matching("HOTKEY_PIPELINE_TRACE id=" + id.uuidString());
    return lines.empty() ? std::string() : lines.front();
  }

  std::shared_ptr<test::LogRecorder> log_;
  test::ManualScheduler clock_;
  double start_ = clock_.uptime();
  HotkeyPerfTrace trace_{&clock_};
};

TEST_F(HotkeyPerfTraceTest, SummaryLineCarriesEveryDurationSinceTheKeyEvent) {
  clock_.advance(0.004);  // the handler runs 4 ms after the key event
  const Uuid id = trace_.beginHotkeyTrace(start_);
  markAt("panel_visible_state", 0.0206);
  markAt("panel_order_front", 0.022);
  markAt("panel_alpha_ready", 0.030);
  markAt("panel_layout_ready", 0.031);
  markAt("startRecording_enter", 0.040);
  markAt("asr_ready", 0.300);
  markAt("stop_requested", 2.0);
  markAt("asr_final_received", 2.4);
  markAt("ai_context_completed", 2.45);
  markAt("ai_first_request", 2.46);
  markAt("ai_first_response", 2.7);
  markAt("ai_run_finished", 2.8);
  markAt("injection_entered", 2.9);
  markAt("paste_sent", 3.0);
  markAt("injection_completed", 3.1);
  markAt("injection_returned", 3.2);
  trace_.finishCurrentHotkeyTrace("injection_completed");
  EXPECT_FALSE(trace_.currentHotkeyTraceID());
  EXPECT_EQ(lineOf(id),
            "HOTKEY_PIPELINE_TRACE id=" + id.uuidString() +
                " source=hotkey outcome=injection_completed input_boundary=event_callback "
                "panel_boundary=appkit_alpha_ready clock=monotonic hotkey_queue_ms=4 hotkey_to_panel_state_ms=21 "
                "hotkey_to_panel_order_front_ms=22 hotkey_to_panel_alpha_ready_ms=30 hotkey_to_panel_layout_ms=31 "
                "hotkey_to_asr_start_ms=40 asr_start_to_ready_ms=260 hotkey_to_asr_ready_ms=300 "
                "asr_ready_to_final_ms=2100 final_to_injection_ready_ms=500 injection_ready_to_paste_ms=100 "
                "final_to_paste_ms=600 total_ms=3100 draft_boundary=state_published "
                "completion_boundary=injection_api_return context_to_first_request_ms=10.0 "
                "final_to_context_ms=50.0 first_request_to_response_ms=240.0 stop_to_ai_finished_ms=800.0 "
                "stop_to_final_ms=400.0 stop_to_injection_return_ms=1200.0");
  // Finishing again does nothing.
  trace_.finishTrace(id, "injection_completed", clock_.uptime());
  EXPECT_EQ(log_->count("HOTKEY_PIPELINE_TRACE"), 1u);
}

TEST_F(HotkeyPerfTraceTest, EdgeCasesOfTheMarks) {
  // A synthetic start, a mark repeated, an outcome marked before, a mark before the key.
  const Uuid first = trace_.beginHotkeyTrace();
  markAt("panel_visible_state", 0.010);
  markAt("panel_visible_state", 0.050);  // keeps 10 ms; only `last` moves
  EXPECT_NEAR(trace_.trace(first)->last - start_, 0.050, 1e-9);
  markAt("copied_to_clipboard", 0.2);
  trace_.mark("asr_ready", clock_.now() - std::chrono::seconds(1));  // a date before the key: 0
  markAt("stop_requested", 0.3);
  trace_.finishCurrentHotkeyTrace("copied_to_clipboard", clock_.uptime() + 5);
  const std::string line = lineOf(first);
  EXPECT_NE(line.find("input_boundary=synthetic"), std::string::npos);
  EXPECT_NE(line.find("hotkey_to_panel_state_ms=10 "), std::string::npos);
  EXPECT_NE(line.find("hotkey_to_asr_ready_ms=0 "), std::string::npos);
  EXPECT_NE(line.find("total_ms=200 "), std::string::npos);
  EXPECT_NE(line.find("final_to_paste_ms=nil "), std::string::npos);
  EXPECT_TRUE(line.ends_with("completion_boundary=injection_api_return "));  // no rewrite pair has both marks

  // A second press while a trace is open ends it as superseded first.
  const Uuid second = trace_.beginHotkeyTrace();
  const Uuid third = trace_.beginHotkeyTrace();
  EXPECT_NE(lineOf(second).find("outcome=superseded"), std::string::npos);
  EXPECT_EQ(trace_.currentHotkeyTraceID(), third);
  // Marks without a trace, or on an unknown one, change nothing.
  trace_.appendMark("x", Uuid::random(), 1);
  trace_.appendMark("x", std::nullopt, 1);
  trace_.finishCurrentHotkeyTrace("done");
  trace_.mark("after");
  EXPECT_EQ(log_->count("HOTKEY_PIPELINE_TRACE"), 3u);
}

}  // namespace
}  // namespace parlix
