// The capsule state: what it presents for the coordinator's values, the text it keeps,
// the level meter, the ellipsis and the capsule's actions.
#include <gtest/gtest.h>

#include "Parlix/Shell/ParlixState.h"
#include "tests/Parlix/Input/InputFakes.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

using K = FloatingPanelState::Kind;

class FakeCoordinator final : public CapsuleSessionCoordinating {
 public:
  Subscription subscribe(Observer& o) override {
    observer = &o;
    o.recordingStateChanged(state);
    return std::make_shared<int>(0);
  }
  RecordingState recordingState() const override { return state; }
  bool isHotkeyStartPending() const override { return pending; }
  void cancelRecording(bool, std::function<void()> done) override {
    calls.push_back("cancelRecording");
    state = RecordingState::idle();
    done();
  }
  void cancelInjection() override { calls.push_back("cancelInjection"); }
  void confirmInjection() override { calls.push_back("confirmInjection"); }
  void handleUserErrorAction(const UserFacingError::Action&) override { calls.push_back("errorAction"); }

  Observer* observer = nullptr;
  RecordingState state = RecordingState::idle();
  bool pending = false;
  std::vector<std::string> calls;
};

class FakeTypewriter final : public TypewriterReveal {
 public:
  const std::string& displayedText() const override { return shown; }
  void updateFullText(const std::string& text, std::size_t keep) override {
    updates.push_back(text + "|" + std::to_string(keep));
    shown = text.substr(0, keep);
  }
  void revealAll() override { ++reveals; }
  std::string shown;
  std::vector<std::string> updates;
  int reveals = 0;
};

class ParlixStateTest : public ::testing::Test {
 protected:
  ParlixStateTest() : log_(test::LogRecorder::install()) {
    state_.addObserver([this](ParlixState::Property p) { changes_.push_back(p); });
  }
  std::shared_ptr<test::LogRecorder> log_;
  test::ManualScheduler clock_;
  std::shared_ptr<FakeCoordinator> coordinator_ = std::make_shared<FakeCoordinator>();
  FakeTypewriter typewriter_;
  ParlixState state_{clock_, typewriter_, coordinator_};
  std::vector<ParlixState::Property> changes_;
};

TEST_F(ParlixStateTest, PresentationFollowsTheRecordingStateAndItsSideInputs) {
  auto& s = state_;
  EXPECT_EQ(log_->count("ParlixState 已初始化"), 1u);
  EXPECT_EQ(s.panelState().kind(), K::idle);
  s.hotkeyStartPendingChanged(true);  // shown before the coordinator moves
  EXPECT_EQ(s.panelState().kind(), K::recording);
  EXPECT_TRUE(s.isVisible());
  s.hotkeyStartPendingChanged(false);
  s.recordingStateChanged(RecordingState::recording());
  s.currentTranscriptionChanged("   ");
  EXPECT_EQ(s.panelState().kind(), K::recording);
  s.currentTranscriptionChanged("a");
  EXPECT_EQ(s.panelState().kind(), K::processing);
  s.recordingStateChanged(RecordingState::injecting());
  EXPECT_EQ(s.panelState().kind(), K::injecting);
  EXPECT_TRUE(s.isVisible());  // injecting leaves the visibility as it is
  s.recordingStateChanged(RecordingState::idle());
  EXPECT_EQ(s.panelState().kind(), K::idle);
  EXPECT_FALSE(s.isVisible());
  EXPECT_EQ(s.currentText(), "");
  s.recordingStateChanged(RecordingState::injecting());
  EXPECT_FALSE(s.isVisible());

  s.recordingStateChanged(RecordingState::idle());
  s.transientMessageChanged("  ");
  EXPECT_EQ(s.panelState().kind(), K::idle);
  s.transientMessageChanged("  网络已断开 ");
  ASSERT_EQ(s.panelState().kind(), K::error);
  EXPECT_TRUE(s.isVisible());
  s.transientMessageChanged(std::nullopt);
  s.aiEnhancementUIStateChanged({AIEnhancementUIState::ManualAction{std::nullopt, "done"}});
  EXPECT_EQ(s.panelState().kind(), K::processing);
  EXPECT_EQ(s.aiEnhancementPreviewText(), "done");
}

TEST_F(ParlixStateTest, KeepsTheLastTextWhileFinishingAndCountsRevisionsOnce) {
  auto& s = state_;
  s.recordingStateChanged(RecordingState::recording());
  s.currentTranscriptionChanged("hello");
  s.recordingStateChanged(RecordingState::processing());
  EXPECT_EQ(typewriter_.reveals, 1);
  const auto revision = s.asrUpdateRevision();
  s.currentTranscriptionChanged("");
  EXPECT_EQ(s.currentText(), "hello");
  EXPECT_EQ(s.asrUpdateRevision(), revision);
  // While the capsule shows recording an empty text is taken.
  s.recordingStateChanged(RecordingState::checkingASR());
  s.currentTranscriptionChanged("hi");
  EXPECT_EQ(s.panelState().kind(), K::recording);
  s.currentTranscriptionChanged("");
  EXPECT_EQ(s.currentText(), "");
  EXPECT_EQ(s.asrUpdateRevision(), revision + 2);
  s.currentTranscriptionChanged("x");
  s.currentTranscriptionChanged("x");
  EXPECT_EQ(s.asrUpdateRevision(), revision + 3);

  // Without streaming the typewriter keeps what it has revealed.
  s.streamingModeChanged(false);
  typewriter_.shown = "ab";
  s.currentTranscriptionChanged("abcd");
  s.currentTranscriptionChanged("abcd");
  EXPECT_EQ(typewriter_.updates, (std::vector<std::string>{"abcd|2"}));
}

TEST_F(ParlixStateTest, MeterEnginesAndEllipsis) {
  auto& s = state_;
  EXPECT_EQ(s.audioMeter(), (AudioMeter{-160, -160}));
  const struct { double level, db; } kLevels[] = {{1.0, 0}, {1.5, 0}, {0.5, -30}, {0, -60}, {-0.2, -60}};
  for (const auto& c : kLevels) {
    s.audioLevelChanged(c.level, c.level);
    EXPECT_DOUBLE_EQ(s.audioMeter().averagePower, c.db) << c.level;
  }
  s.activeEnginesChanged({EngineType::deepgram, EngineType::soniox, EngineType::groq, EngineType::elevenLabs,
                          EngineType::appleSpeech});
  EXPECT_EQ(s.activeEngines().size(), 3u);

  s.startEllipsisAnimation();
  s.startEllipsisAnimation();
  EXPECT_EQ(clock_.pendingCount(), 1u);
  EXPECT_EQ(s.ellipsisText(), ".. ");
  clock_.advance(0.18);
  EXPECT_EQ(s.ellipsisText(), ". .");
  clock_.advance(0.36);
  EXPECT_EQ(s.ellipsisPhase(), 0);
  clock_.advance(0.18);
  s.stopEllipsisAnimation();
  EXPECT_EQ(s.ellipsisPhase(), 0);
  clock_.advance(1);
  EXPECT_EQ(s.ellipsisPhase(), 0);
}

TEST_F(ParlixStateTest, CancelDismissesAnErrorCancelsARecordingAndOtherwiseTheInjection) {
  auto& s = state_;
  std::vector<std::string> routed;
  s.setErrorActionRouter([&](const UserFacingError::Action&) { routed.push_back("router"); });
  s.recordingStateChanged(RecordingState::error(UserFacingError::fromRawMessage("出错了")));
  s.cancelAll();
  EXPECT_EQ(coordinator_->calls, (std::vector<std::string>{"errorAction"}));
  EXPECT_EQ(routed.size(), 1u);
  EXPECT_EQ(clock_.pendingCount(), 0u);

  coordinator_->calls.clear();
  coordinator_->state = RecordingState::recording();
  s.recordingStateChanged(RecordingState::recording());
  s.cancelAll();
  clock_.runReady();
  EXPECT_EQ(coordinator_->calls, (std::vector<std::string>{"cancelRecording"}));
  EXPECT_FALSE(s.isVisible());

  coordinator_->calls.clear();
  s.recordingStateChanged(RecordingState::idle());
  s.cancelAll();
  clock_.runReady();
  EXPECT_EQ(coordinator_->calls, (std::vector<std::string>{"cancelInjection"}));

  // Showing while everything is idle ends visible but idle.
  s.preparePanelPresentation();
  EXPECT_EQ(s.panelState().kind(), K::idle);
  EXPECT_TRUE(s.isVisible());
  s.confirmTranscription("final");
  EXPECT_EQ(s.currentText(), "final");
  EXPECT_EQ(coordinator_->calls.back(), "confirmInjection");
}

}  // namespace
}  // namespace parlix
