// The recorder capsule's state: following the coordinator, deriving the presentation,
// the shown text, the ellipsis and the capsule's actions.
#include "Parlix/Shell/ParlixState.h"

#include <algorithm>

#include <fmt/format.h>

#include "Parlix/Settings/AppLocalization.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {

namespace {

using namespace std::chrono_literals;

std::string trimmed(const std::string& text) {
  const auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto begin = std::find_if_not(text.begin(), text.end(), space);
  auto end = std::find_if_not(text.rbegin(), text.rend(), space).base();
  return begin < end ? std::string(begin, end) : std::string();
}

// A linear level as decibels on the meter's 60 dB scale.
double power(double level) { return level >= 1 ? 0.0 : std::max(level, 0.0) * 60 - 60; }

std::size_t characterCount(const std::string& utf8) {
  return std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

}  // namespace

std::string FloatingPanelState::statusLabel() const {
  switch (kind_) {
    case Kind::idle: return "Ready";
    case Kind::recording: return "Recording";
    case Kind::processing: return "Transcribing";
    case Kind::injecting: return "Injecting";
    case Kind::error: return error_->title;
  }
  return {};
}

ParlixState::ParlixState(MainScheduler& scheduler, TypewriterReveal& typewriter,
                         std::weak_ptr<CapsuleSessionCoordinating> sessionCoordinator)
    : scheduler_(scheduler), typewriter_(typewriter), sessionCoordinator_(std::move(sessionCoordinator)) {
  bindToSessionCoordinator();
  AppLogger::app().info("ParlixState 已初始化");
}

ParlixState::~ParlixState() {
  *alive_ = false;
  subscription_.reset();
}

ParlixState::Token ParlixState::addObserver(Observer observer) {
  observers_.emplace(++nextToken_, std::move(observer));
  return nextToken_;
}

void ParlixState::removeObserver(Token token) { observers_.erase(token); }

void ParlixState::notify(Property property) {
  for (const auto& [token, observer] : std::map(observers_)) {
    if (observers_.count(token)) observer(property);
  }
}

void ParlixState::setVisible(bool visible) { assign(isVisible_, visible, Property::isVisible); }
void ParlixState::setPanelHovered(bool hovered) { assign(isPanelHovered_, hovered, Property::isPanelHovered); }

void ParlixState::setErrorActionRouter(std::function<void(const UserFacingError::Action&)> router) {
  errorActionRouter_ = std::move(router);
  notify(Property::errorActionRouter);
}

void ParlixState::bindToSessionCoordinator() {
  if (auto coordinator = sessionCoordinator_.lock()) subscription_ = coordinator->subscribe(*this);
}

// MARK: - Following the coordinator

void ParlixState::recordingStateChanged(const RecordingState& state) {
  latestRecordingState_ = state;
  refreshPanelState();
  if (state.kind() == RecordingState::Kind::processing) typewriter_.revealAll();
}

void ParlixState::hotkeyStartPendingChanged(bool pending) {
  assign(isHotkeyStartPending_, pending, Property::isHotkeyStartPending);
  refreshPanelState();
}

void ParlixState::audioLevelChanged(double average, double peak) {
  assign(audioMeter_, AudioMeter{power(average), power(peak)}, Property::audioMeter);
}

void ParlixState::currentTranscriptionChanged(const std::string& text) { applyASRText(text); }

void ParlixState::aiEnhancementUIStateChanged(const AIEnhancementUIState& state) {
  if (state == aiEnhancementUIState_) return;  // duplicates are dropped before they arrive
  assign(aiEnhancementUIState_, state, Property::aiEnhancementUIState);
  refreshPanelState();
}

void ParlixState::transientMessageChanged(const std::optional<std::string>& message) {
  assign(transientMessage_, message, Property::transientMessage);
  refreshPanelState();
}

void ParlixState::runtimeASRWarningMessageChanged(const std::optional<AppDisplayText>& message) {
  assign(runtimeASRWarningMessage_, message, Property::runtimeASRWarningMessage);
  refreshPanelState();
}

void ParlixState::activeEnginesChanged(const std::vector<EngineType>& engines) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < engines.size() && i < 3; ++i) names.emplace_back(EngineTypes::displayName(engines[i]));
  assign(activeEngines_, std::move(names), Property::activeEngines);
}

void ParlixState::pendingBatchSegmentsChanged(const std::set<int64_t>& segments) {
  assign(pendingBatchSegments_, segments, Property::pendingBatchSegments);
}

void ParlixState::streamingModeChanged(bool streaming) {
  if (streaming == isStreamingMode_) return;
  AppLogger::app().debug(fmt::format("🔄 [B2] isStreamingMode 切换: {} → {}", isStreamingMode_, streaming));
  assign(isStreamingMode_, streaming, Property::isStreamingMode);
}

void ParlixState::applyASRText(const std::string& text) {
  const auto kind = panelState_.kind();
  if (text.empty() && !lastASRText_.empty() &&
      (kind == FloatingPanelState::Kind::processing || kind == FloatingPanelState::Kind::injecting)) {
    // Finishing a session can publish an empty result; the last text stays in view.
    AppLogger::app().debug(fmt::format("⏸️ [v3.4] reject empty ASR write during {}: keep last={}",
                                       panelState_.statusLabel(), characterCount(lastASRText_)));
    return;
  }
  const bool changed = text != lastASRText_;
  if (!isStreamingMode_ && changed) typewriter_.updateFullText(text, characterCount(typewriter_.displayedText()));
  assign(currentText_, text, Property::currentText);
  if (changed) {
    lastASRText_ = text;
    asrUpdateRevision_ = static_cast<int64_t>(static_cast<uint64_t>(asrUpdateRevision_) + 1);  // wraps
    notify(Property::asrUpdateRevision);
  }
  refreshPanelState();
}

// MARK: - Presentation

FloatingPanelState ParlixState::derivedPanelState() const {
  using K = RecordingState::Kind;
  switch (latestRecordingState_.kind()) {
    case K::idle: {
      if (isHotkeyStartPending_) return FloatingPanelState::recording();
      const std::string message = transientMessage_ ? trimmed(*transientMessage_) : std::string();
      if (!message.empty()) return FloatingPanelState::error(UserFacingError::fromRawMessage(message));
      if (!aiEnhancementUIState_.isIdle()) return FloatingPanelState::processing();
      return FloatingPanelState::idle();
    }
    case K::checkingASR: return FloatingPanelState::recording();
    case K::recording:
      if (runtimeASRWarningMessage_ || !trimmed(currentText_).empty() || !aiEnhancementUIState_.isIdle()) {
        return FloatingPanelState::processing();
      }
      return FloatingPanelState::recording();
    case K::processing: return FloatingPanelState::processing();
    case K::injecting: return FloatingPanelState::injecting();
    case K::error: return FloatingPanelState::error(*latestRecordingState_.errorValue());
  }
  return FloatingPanelState::idle();
}

void ParlixState::refreshPanelState() {
  const FloatingPanelState d = derivedPanelState();
  if (d.kind() == FloatingPanelState::Kind::idle) {
    assign(currentText_, std::string(), Property::currentText);
    lastASRText_.clear();
    setVisible(false);
  } else if (d.kind() != FloatingPanelState::Kind::injecting && !isVisible_) {
    setVisible(true);
  }
  if (d == panelState_) return;
  panelState_ = d;
  notify(Property::panelState);
  if (!(panelState_ == lastLoggedPanelState_)) {
    lastLoggedPanelState_ = panelState_;
    AppLogger::app().debug("悬浮窗状态更新: " + panelState_.statusLabel());
  }
}

void ParlixState::preparePanelPresentation() {
  auto coordinator = sessionCoordinator_.lock();
  assign(isHotkeyStartPending_, coordinator ? coordinator->isHotkeyStartPending() : false,
         Property::isHotkeyStartPending);
  if (coordinator) latestRecordingState_ = coordinator->recordingState();
  assign(currentText_, std::string(), Property::currentText);
  lastASRText_.clear();
  refreshPanelState();
  setVisible(true);
}

void ParlixState::bumpPanelPresentationRevision() {
  ++panelPresentationRevision_;  // unsigned: wraps
  notify(Property::panelPresentationRevision);
}

std::string ParlixState::aiEnhancementPreviewText() const {
  const auto preview = aiEnhancementUIState_.previewText();
  return preview ? *preview : std::string();
}

std::string ParlixState::ellipsisText() const {
  switch (ellipsisPhase_) {
    case 0: return ".. ";
    case 1: return ". .";
    case 2: return " ..";
    default: return "...";
  }
}

std::string ParlixState::runtimeASRWarningText() const {
  if (!runtimeASRWarningMessage_) return {};
  const auto& m = *runtimeASRWarningMessage_;
  return m.kind == AppDisplayText::Kind::verbatim ? m.text : AppLocalization::string(m.text, InterfaceLanguage::system);
}

void ParlixState::startEllipsisAnimation() {
  if (ellipsisTimer_.isPending()) return;
  ellipsisTimer_ = scheduler_.after(180ms, [this, alive = alive_] {
    if (!*alive) return;
    ellipsisTimer_ = ScheduledTask();
    startEllipsisAnimation();
    assign(ellipsisPhase_, (ellipsisPhase_ + 1) % 3, Property::ellipsisPhase);
  });
}

void ParlixState::stopEllipsisAnimation() {
  ellipsisTimer_.cancel();
  assign(ellipsisPhase_, 0, Property::ellipsisPhase);
}

// MARK: - Actions

void ParlixState::confirmTranscription(const std::optional<std::string>& text) {
  if (text) assign(currentText_, *text, Property::currentText);
  if (auto coordinator = sessionCoordinator_.lock()) coordinator->confirmInjection();
}

void ParlixState::handleErrorAction(const UserFacingError::Action& action) {
  if (auto coordinator = sessionCoordinator_.lock()) coordinator->handleUserErrorAction(action);
  if (errorActionRouter_) errorActionRouter_(action);
}

void ParlixState::cancelAll() {
  AppLogger::app().debug("cancelAll() 被调用，当前状态: " + panelState_.statusLabel());
  if (panelState_.kind() == FloatingPanelState::Kind::error) {
    handleErrorAction(UserFacingError::Action::dismiss());
    return;
  }
  scheduler_.post([this, alive = alive_] {
    if (!*alive) return;
    auto coordinator = sessionCoordinator_.lock();
    if (!coordinator) return;
    const auto finish = [this, alive, weak = sessionCoordinator_] {
      if (!*alive) return;
      if (auto c = weak.lock()) latestRecordingState_ = c->recordingState();
      setVisible(false);
    };
    const auto kind = coordinator->recordingState().kind();
    if (kind == RecordingState::Kind::recording || kind == RecordingState::Kind::processing) {
      coordinator->cancelRecording(true, finish);
    } else {
      coordinator->cancelInjection();
      finish();
    }
  });
}

}  // namespace parlix
