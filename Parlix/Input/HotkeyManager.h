// The one place where the app learns that the user wants to start or stop a dictation,
// or toggle meeting capture, from anywhere on the desktop: the user's bindings and press
// mode, kept in user defaults, and the global listening derived from them.
//
// Contract with the session coordinator (which owns the dictation; the manager only
// reports presses and releases):
//   * onHotkeyTriggered(uptime, location): a dictation trigger. In push-to-talk after a
//     0.5 s hold; in hands-free on the release of a tap shorter than 0.5 s; in toggle at
//     every key-down (the coordinator starts when idle and stops when recording).
//   * onHotkeyReleased(): the end of a held press (push-to-talk release, or a toggle
//     press held 0.5 s or longer): stop.
//   * onMiddleClickTriggered(location), onMediaKeyTriggered(location): one trigger each,
//     no release.
//   * onMeetingHotkeyTriggered(): the meeting trigger.
//   Locations are in the y-up screen space; uptimes in seconds of system uptime, the
//   moment the key event arrived. The coordinator asks HotkeyDebounceGate before a
//   start and calls resetKeyState() at its state transitions and on cancel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Parlix/Input/GlobalInputSource.h"
#include "Parlix/Input/GlobalShortcutRegistrar.h"
#include "Parlix/Input/HotkeyBinding.h"
#include "Parlix/Input/MainScheduler.h"
#include "Parlix/Input/MediaKeyMonitor.h"

namespace parlix::platform {
class UserDefaults;
}

namespace parlix {

// Drops a dictation start that follows the previous one too closely. Main thread.
class HotkeyDebounceGate {
 public:
  using Clock = std::chrono::system_clock;
  // True when a trigger was recorded less than 0.25 s before `now` (or after it).
  bool shouldDebounce(Clock::time_point now) const;
  void recordTrigger(Clock::time_point at) { lastTriggerTime_ = at; }
  void reset() { lastTriggerTime_.reset(); }
  std::optional<Clock::time_point> lastTriggerTime() const { return lastTriggerTime_; }

 private:
  std::optional<Clock::time_point> lastTriggerTime_;
};

// Lives on the main thread; every method, callback and timer runs there. Created once by
// the composition root through create(); a second manager created while the first lives
// reads and edits the same settings but never listens to global input.
class HotkeyManager : public std::enable_shared_from_this<HotkeyManager> {
 public:
  using HotkeyOption = parlix::HotkeyOption;
  using PressMode = parlix::PressMode;
  using HotkeyBinding = parlix::HotkeyBinding;
  using Location = platform::Point;

  struct Dependencies {
    MainScheduler& scheduler;
    platform::UserDefaults& defaults;
    GlobalShortcutRegistrar& registrar;
    GlobalInputSource& input;
    MediaKeyTap& mediaKeys;
  };

  static constexpr const char* kMeetingShortcutName = "meeting.capture.toggle";
  static constexpr const char* kConflictMessage = "会议记录快捷键与日常语音输入快捷键冲突，已暂停注册。";

  // Reads the settings, runs the one-shot migration, and installs the global listening
  // 100 ms later (unless another manager already owns it).
  static std::shared_ptr<HotkeyManager> create(Dependencies dependencies);
  // A manager that reads nothing, owns nothing and starts nothing (push-to-talk, middle
  // button off, 200 ms).
  static std::shared_ptr<HotkeyManager> createInert(Dependencies dependencies);
  ~HotkeyManager();
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  // Callbacks (see the contract above).
  std::function<void(double uptime, Location location)> onHotkeyTriggered;
  std::function<void()> onHotkeyReleased;
  std::function<void(Location location)> onMiddleClickTriggered;
  std::function<void(Location location)> onMediaKeyTriggered;
  std::function<void()> onMeetingHotkeyTriggered;
  // Any published value changed (bindings, labels, press mode, middle button); the
  // settings page and the coordinator's hotkey label follow it.
  std::function<void()> onSettingsChanged;

  // Published values.
  const std::vector<HotkeyBinding>& bindings() const { return bindings_; }
  const std::optional<std::string>& pendingCustomName() const { return pendingCustomName_; }
  bool isMeetingShortcutRecording() const { return isMeetingShortcutRecording_; }
  void setMeetingShortcutRecording(bool recording);
  const std::string& meetingShortcutDisplayLabel() const { return meetingShortcutDisplayLabel_; }
  const std::optional<std::string>& meetingShortcutConflictMessage() const { return meetingShortcutConflictMessage_; }
  std::optional<HotkeyOption> meetingModifierOption() const { return meetingModifierOption_; }
  PressMode pressMode() const { return pressMode_; }
  void setPressMode(PressMode mode);  // stored under "pressMode"
  bool isMiddleClickEnabled() const { return isMiddleClickEnabled_; }
  void setMiddleClickEnabled(bool enabled);  // stored; rebuilds the listening 20 ms later
  int64_t middleClickDelayMs() const { return middleClickDelayMs_; }
  void setMiddleClickDelayMs(int64_t ms);  // stored; 0 or more
  bool isBindingOwner() const { return isBindingOwner_; }
  // The listening has been derived at least once (about 100 ms after construction).
  bool isMonitoringInstalled() const { return isMonitoringInstalled_; }

  // The label of a binding ("右⌥", "Ctrl+Super+M", "自定义", "耳机线控 · 单击").
  std::string displayName(const HotkeyBindingType& type) const;
  // The text by which bindings are compared ("modifier:rightOption", "shortcut:Ctrl+M").
  std::string identityKey(const HotkeyBindingType& type) const;
  // The first binding's label, "未设置" when there is none (the recorder capsule's).
  std::string firstBindingLabel() const;

  // Settings page operations.
  void addModifierBinding(HotkeyOption option);
  void addMediaKeyBinding(MediaKeyGesture gesture);
  // Starts recording a combination; answers the new custom name, whose registrar name
  // (shortcutName()) the page stores the recorded combination under before committing.
  std::string beginCustomBinding();
  void commitPendingCustomBinding();
  void cancelPendingCustomBinding();
  void removeBinding(const Uuid& id);
  bool containsBinding(const HotkeyBindingType& type) const;
  bool isModifierOptionInUse(HotkeyOption option) const;
  void beginMeetingShortcutRecording();
  void setMeetingShortcut(const Shortcut& shortcut);
  void setMeetingModifierOption(HotkeyOption option);
  void clearMeetingShortcut();
  void updateMeetingShortcutState();

  // Forgets the press in progress: its release does nothing.
  void resetKeyState();

  // Re-derives all global listening at once (only the owner listens).
  void rebuildMonitoring();
  void scheduleRebuild();

  // Event entry points; the installed monitors call them, and tests may.
  void handleFlagsChanged(const ModifierChange& change);
  void handleKeyEvent(const HotkeyBinding& binding, bool isDown, std::optional<Location> location, double uptime);
  void handleMiddleMouseDown(const MouseButtonChange& event);
  void handleMiddleMouseUp(const MouseButtonChange& event);
  void handleMediaKeyGesture(MediaKeyGesture gesture);
  // Always false on Linux: no input forwarding to another machine is visible to X11.
  bool isUniversalControlForwarding() const { return false; }

  MediaKeyMonitor& mediaKeyMonitor() { return *mediaKeyMonitor_; }
  // The key state, for tests and the diagnostics line of the coordinator.
  std::optional<Uuid> activeTriggerOwnerID() const { return activeTriggerOwnerID_; }
  bool currentKeyState() const { return currentKeyState_; }
  bool isHandsFreeMode() const { return isHandsFreeMode_; }
  bool isPushToTalkRecording() const { return isPushToTalkRecording_; }
  bool hasModifierMonitor() const { return globalEventMonitor_.has_value(); }
  bool hasMiddleClickMonitors() const { return !middleClickMonitors_.empty(); }
  const std::set<std::string>& knownShortcutNames() const { return knownShortcutNames_; }

 private:
  HotkeyManager(Dependencies dependencies, bool inert);
  void construct();

  void loadBindings();
  void saveBindings();
  void loadMeetingModifierOption();
  void saveMeetingModifierOption();
  std::optional<Shortcut> normalizedShortcut(const std::string& name);
  void migrateMeetingShortcutDefault();
  void addBinding(const HotkeyBindingType& type);
  void meetingTriggerChanged();
  void changed();

  void tearDownMonitoring();
  void installModifierMonitor();
  void installMiddleClickMonitors();
  void registerCustomShortcuts();
  void registerMeetingShortcut();
  void configureMediaKeyMonitor();
  void cleanUp();

  void handleMeetingModifier(uint16_t keyCode, uint32_t flags);
  void handlePushToTalk(bool isDown, double uptime);
  void handleHandsFree(bool isDown, double uptime);
  void handleToggle(bool isDown, double uptime);
  void fireTriggered();
  std::optional<bool> hidKeyState(const Uuid& bindingID);
  void startKeyReleaseWatchdog(const HotkeyBinding& binding);
  void watchdogTick(const HotkeyBinding& binding, std::shared_ptr<bool> seenUp);

  MainScheduler& scheduler_;
  platform::UserDefaults& defaults_;
  GlobalShortcutRegistrar& registrar_;
  GlobalInputSource& input_;
  MediaKeyTap& mediaKeyTap_;

  std::vector<HotkeyBinding> bindings_;
  std::optional<std::string> pendingCustomName_;
  bool isMeetingShortcutRecording_ = false;
  std::string meetingShortcutDisplayLabel_ = "⌃⌘M";
  std::optional<std::string> meetingShortcutConflictMessage_;
  std::optional<HotkeyOption> meetingModifierOption_;
  PressMode pressMode_ = PressMode::toggle;
  bool isMiddleClickEnabled_ = false;
  int64_t middleClickDelayMs_ = 200;

  std::optional<GlobalInputSource::Token> globalEventMonitor_;
  std::vector<GlobalInputSource::Token> middleClickMonitors_;
  ScheduledTask middleClickTask_;
  std::unique_ptr<MediaKeyMonitor> mediaKeyMonitor_;
  ScheduledTask rebindTask_;
  bool isBindingOwner_ = false;
  bool isMonitoringInstalled_ = false;

  std::optional<Uuid> activeTriggerOwnerID_;
  bool currentKeyState_ = false;
  std::optional<double> keyPressStartTime_;  // uptime of the key event that began the timed press
  std::optional<double> keyPressReceivedAt_;
  std::optional<Location> keyPressMouseLocation_;
  double briefPressThreshold_ = 0.5;
  bool isHandsFreeMode_ = false;
  std::optional<double> lastModifierEventAt_;
  ScheduledTask pushToTalkDelayTask_;
  bool isPushToTalkRecording_ = false;
  ScheduledTask keyReleaseWatchdogTask_;
  ScheduledTask fnDebounceTask_;
  std::optional<bool> pendingFnKeyState_;

  std::set<std::string> knownShortcutNames_;
  std::set<std::string> registeredCallbackNames_;
  bool didRegisterMeetingShortcutCallback_ = false;
  bool meetingModifierArmed_ = false;
  ScheduledTask constructionRebuild_;
};

}  // namespace parlix
