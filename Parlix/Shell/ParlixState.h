// The recorder capsule's observable state: it follows the session coordinator's
// published values, derives what the capsule presents and whether it shows, keeps the
// text it shows, and sends the user's capsule actions back to the coordinator.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Parlix/Input/MainScheduler.h"
#include "Parlix/Input/TypewriterManager.h"
#include "Parlix/Session/RecordingState.h"
#include "Parlix/Settings/AppDisplayText.h"
#include "Shared/ASR/EngineType.h"
#include "Shared/Foundation/UserFacingError.h"

namespace parlix {

// What the capsule presents. A value; two errors are equal when their errors are.
class FloatingPanelState {
 public:
  enum class Kind { error, idle, recording, processing, injecting };
  static FloatingPanelState idle() { return FloatingPanelState(Kind::idle); }
  static FloatingPanelState recording() { return FloatingPanelState(Kind::recording); }
  static FloatingPanelState processing() { return FloatingPanelState(Kind::processing); }
  static FloatingPanelState injecting() { return FloatingPanelState(Kind::injecting); }
  static FloatingPanelState error(UserFacingError e) { return FloatingPanelState(std::move(e)); }

  Kind kind() const { return kind_; }
  const UserFacingError* errorValue() const { return error_ ? &*error_ : nullptr; }
  // "Ready", "Recording", "Transcribing", "Injecting", or the error's title.
  std::string statusLabel() const;
  bool operator==(const FloatingPanelState& o) const { return kind_ == o.kind_ && error_ == o.error_; }

 private:
  explicit FloatingPanelState(Kind k) : kind_(k) {}
  explicit FloatingPanelState(UserFacingError e) : kind_(Kind::error), error_(std::move(e)) {}
  Kind kind_;
  std::optional<UserFacingError> error_;
};

// The level meter in decibels: -60 (silence) to 0 (full scale); -160 before any level.
struct AudioMeter {
  double averagePower = -160;
  double peakPower = -160;
  bool operator==(const AudioMeter&) const = default;
};

// Reveals a text character by character (non-streaming recognition). Main thread.
class TypewriterReveal {
 public:
  virtual ~TypewriterReveal() = default;
  virtual const std::string& displayedText() const = 0;
  // Keeps the first `keepingRevealed` characters shown and reveals the rest one by one;
  // the same text again changes nothing.
  virtual void updateFullText(const std::string& text, std::size_t keepingRevealed) = 0;
  virtual void revealAll() = 0;
  // Called whenever the shown text changes (the capsule redraws).
  virtual void observe(std::function<void()>) {}
};

// The app's reveal: the typewriter of the text injection area.
class TypewriterManagerReveal final : public TypewriterReveal {
 public:
  explicit TypewriterManagerReveal(std::shared_ptr<TypewriterManager> manager) : manager_(std::move(manager)) {}
  const std::string& displayedText() const override { return manager_->displayedText(); }
  void updateFullText(const std::string& text, std::size_t keepingRevealed) override {
    if (text == manager_->fullText()) return;
    manager_->setText(text, keepingRevealed);
  }
  void revealAll() override { manager_->finish(); }
  void observe(std::function<void()> onChange) override { manager_->observe(std::move(onChange)); }

 private:
  std::shared_ptr<TypewriterManager> manager_;
};

// What the capsule follows of the session coordinator, and the actions it sends it.
// The coordinator implements it (main thread).
class CapsuleSessionCoordinating {
 public:
  // Receives each published value: first its current value, then every value assigned,
  // queued onto the main thread.
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void recordingStateChanged(const RecordingState& state) = 0;
    virtual void hotkeyStartPendingChanged(bool pending) = 0;
    // Linear fractions of full scale.
    virtual void audioLevelChanged(double average, double peak) = 0;
    virtual void currentTranscriptionChanged(const std::string& text) = 0;
    virtual void aiEnhancementUIStateChanged(const AIEnhancementUIState& state) = 0;
    virtual void transientMessageChanged(const std::optional<std::string>& message) = 0;
    virtual void runtimeASRWarningMessageChanged(const std::optional<AppDisplayText>& message) = 0;
    virtual void activeEnginesChanged(const std::vector<EngineType>& engines) = 0;
    virtual void pendingBatchSegmentsChanged(const std::set<int64_t>& segments) = 0;
    virtual void streamingModeChanged(bool streaming) = 0;
  };
  // Ends the subscription when destroyed.
  using Subscription = std::shared_ptr<void>;

  virtual ~CapsuleSessionCoordinating() = default;
  [[nodiscard]] virtual Subscription subscribe(Observer& observer) = 0;
  virtual RecordingState recordingState() const = 0;
  virtual bool isHotkeyStartPending() const = 0;
  // `done` runs on the main thread once the recording is cancelled.
  virtual void cancelRecording(bool userInitiated, std::function<void()> done) = 0;
  virtual void cancelInjection() = 0;
  virtual void confirmInjection() = 0;
  virtual void handleUserErrorAction(const UserFacingError::Action& action) = 0;
};

// Main thread only. Created once by the app delegate after the session coordinator; the
// window manager, the capsule's views and the pass-through controller read it.
class ParlixState : public CapsuleSessionCoordinating::Observer {
 public:
  enum class Property {
    panelState, audioMeter, currentText, asrUpdateRevision, activeEngines, isVisible, panelPresentationRevision,
    isHotkeyStartPending, isPanelHovered, transientMessage, runtimeASRWarningMessage, pendingBatchSegments,
    isStreamingMode, ellipsisPhase, aiEnhancementUIState, errorActionRouter,
  };
  using Observer = std::function<void(Property)>;
  using Token = uint64_t;

  ParlixState(MainScheduler& scheduler, TypewriterReveal& typewriter,
              std::weak_ptr<CapsuleSessionCoordinating> sessionCoordinator);
  ~ParlixState() override;
  ParlixState(const ParlixState&) = delete;
  ParlixState& operator=(const ParlixState&) = delete;

  // Observers hear every change of a property (equal assignments notify nobody).
  Token addObserver(Observer observer);
  void removeObserver(Token token);

  // Read by the capsule and its window manager.
  const FloatingPanelState& panelState() const { return panelState_; }
  const AudioMeter& audioMeter() const { return audioMeter_; }
  const std::string& currentText() const { return currentText_; }
  int64_t asrUpdateRevision() const { return asrUpdateRevision_; }
  const std::vector<std::string>& activeEngines() const { return activeEngines_; }
  bool isVisible() const { return isVisible_; }
  void setVisible(bool visible);  // the window manager's hide
  uint64_t panelPresentationRevision() const { return panelPresentationRevision_; }
  bool isHotkeyStartPending() const { return isHotkeyStartPending_; }
  bool isPanelHovered() const { return isPanelHovered_; }
  void setPanelHovered(bool hovered);  // the window manager only
  const std::optional<std::string>& transientMessage() const { return transientMessage_; }
  const std::optional<AppDisplayText>& runtimeASRWarningMessage() const { return runtimeASRWarningMessage_; }
  const std::set<int64_t>& pendingBatchSegments() const { return pendingBatchSegments_; }
  bool isStreamingMode() const { return isStreamingMode_; }
  int ellipsisPhase() const { return ellipsisPhase_; }
  const AIEnhancementUIState& aiEnhancementUIState() const { return aiEnhancementUIState_; }
  const RecordingState& latestRecordingState() const { return latestRecordingState_; }
  std::string latestRecordingStateLabel() const { return latestRecordingState_.label(); }
  TypewriterReveal& typewriter() { return typewriter_; }

  FloatingPanelState derivedPanelState() const;
  std::string aiEnhancementPreviewText() const;
  std::string ellipsisText() const;
  // The warning rendered for the interface language, "" without one.
  std::string runtimeASRWarningText() const;

  // Installed by the app delegate; every error action the user takes reaches it.
  void setErrorActionRouter(std::function<void(const UserFacingError::Action&)> router);

  void bindToSessionCoordinator();
  void refreshPanelState();
  void preparePanelPresentation();
  void bumpPanelPresentationRevision();
  void startEllipsisAnimation();
  void stopEllipsisAnimation();
  void confirmTranscription(const std::optional<std::string>& text);
  void handleErrorAction(const UserFacingError::Action& action);
  void cancelAll();

  // CapsuleSessionCoordinating::Observer
  void recordingStateChanged(const RecordingState& state) override;
  void hotkeyStartPendingChanged(bool pending) override;
  void audioLevelChanged(double average, double peak) override;
  void currentTranscriptionChanged(const std::string& text) override;
  void aiEnhancementUIStateChanged(const AIEnhancementUIState& state) override;
  void transientMessageChanged(const std::optional<std::string>& message) override;
  void runtimeASRWarningMessageChanged(const std::optional<AppDisplayText>& message) override;
  void activeEnginesChanged(const std::vector<EngineType>& engines) override;
  void pendingBatchSegmentsChanged(const std::set<int64_t>& segments) override;
  void streamingModeChanged(bool streaming) override;

 private:
  void applyASRText(const std::string& text);
  void notify(Property property);
  template <class T>
  void assign(T& field, T value, Property property) {
    if (field == value) return;
    field = std::move(value);
    notify(property);
  }

  MainScheduler& scheduler_;
  TypewriterReveal& typewriter_;
  std::weak_ptr<CapsuleSessionCoordinating> sessionCoordinator_;
  CapsuleSessionCoordinating::Subscription subscription_;

  FloatingPanelState panelState_ = FloatingPanelState::idle();
  AudioMeter audioMeter_;
  std::string currentText_;
  int64_t asrUpdateRevision_ = 0;
  std::vector<std::string> activeEngines_;
  bool isVisible_ = false;
  uint64_t panelPresentationRevision_ = 0;
  bool isHotkeyStartPending_ = false;
  bool isPanelHovered_ = false;
  std::optional<std::string> transientMessage_;
  std::optional<AppDisplayText> runtimeASRWarningMessage_;
  std::set<int64_t> pendingBatchSegments_;
  bool isStreamingMode_ = true;
  int ellipsisPhase_ = 0;
  AIEnhancementUIState aiEnhancementUIState_ = AIEnhancementUIState::idle();
  ScheduledTask ellipsisTimer_;
  RecordingState latestRecordingState_ = RecordingState::idle();
  std::string lastASRText_;
  FloatingPanelState lastLoggedPanelState_ = FloatingPanelState::idle();
  std::function<void(const UserFacingError::Action&)> errorActionRouter_;
  std::map<Token, Observer> observers_;
  Token nextToken_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace parlix
