// Hotkey bindings and their storage, press handling in the three modes, the middle
// button and headset triggers, and the global listening derived from the settings.
#include "Parlix/Input/HotkeyManager.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Desktop/X11InputKeyTable.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {

namespace {

using namespace std::chrono_literals;
namespace ModifierFlag = platform::ModifierFlag;

constexpr const char* kBindingsKey = "hotkeyBindings";
constexpr const char* kPressModeKey = "pressMode";
constexpr const char* kMiddleClickEnabledKey = "isMiddleClickEnabled";
constexpr const char* kMiddleClickDelayKey = "middleClickDelayMs";
constexpr const char* kMeetingModifierKey = "meetingModifierOption";
constexpr const char* kMeetingDefaultVersionKey = "meetingShortcutDefaultVersion";
constexpr const char* kMeetingInitializedKey = "meetingShortcutInitialized";

// The manager that owns the global listening; only one in the process.
std::weak_ptr<HotkeyManager>& activeInstance() {
  static std::weak_ptr<HotkeyManager> instance;
  return instance;
}

const AppLogger& log() { return AppLogger::app(); }

// Writing settings never fails the caller: a full disk loses the write, not the change.
void store(platform::UserDefaults& defaults, const char* key, nlohmann::json value) {
  try {
    defaults.set(key, std::move(value));
  } catch (const std::exception& e) {
    log().error(fmt::format("HotkeyManager: {} not stored", key), e);
  }
}

}  // namespace

bool HotkeyDebounceGate::shouldDebounce(Clock::time_point now) const {
  if (!lastTriggerTime_) return false;
  return now - *lastTriggerTime_ < 250ms;  // a `now` before the stored time is too close too
}

std::shared_ptr<HotkeyManager> HotkeyManager::create(Dependencies dependencies) {
  std::shared_ptr<HotkeyManager> manager(new HotkeyManager(dependencies, false));
  manager->construct();
  return manager;
}

std::shared_ptr<HotkeyManager> HotkeyManager::createInert(Dependencies dependencies) {
  std::shared_ptr<HotkeyManager> manager(new HotkeyManager(dependencies, true));
  manager->pressMode_ = PressMode::pushToTalk;
  return manager;
}

HotkeyManager::HotkeyManager(Dependencies d, bool)
    : scheduler_(d.scheduler),
      defaults_(d.defaults),
      registrar_(d.registrar),
      input_(d.input),
      mediaKeyTap_(d.mediaKeys),
      mediaKeyMonitor_(std::make_unique<MediaKeyMonitor>(d.mediaKeys, d.scheduler, [&input = d.input] {
        return input.isTrusted();
      })) {}

void HotkeyManager::construct() {
  pressMode_ = pressModeFromRawValue(defaults_.stringValue(kPressModeKey).value_or("")).value_or(PressMode::toggle);
  isMiddleClickEnabled_ = defaults_.boolValue(kMiddleClickEnabledKey).value_or(false);
  const int64_t delay = defaults_.integerValue(kMiddleClickDelayKey).value_or(0);
  middleClickDelayMs_ = delay < 1 ? 200 : delay;

  if (auto owner = activeInstance().lock()) {
    isBindingOwner_ = false;
    log().error("HotkeyManager: 检测到二次实例化，跳过全局监听注册");
  } else {
    isBindingOwner_ = true;
    activeInstance() = weak_from_this();
  }

  loadBindings();
  loadMeetingModifierOption();
  migrateMeetingShortcutDefault();
  normalizedShortcut(kMeetingShortcutName);
  updateMeetingShortcutState();

  constructionRebuild_ = scheduler_.after(100ms, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->rebuildMonitoring();
  });
  log().info(fmt::format("HotkeyManager initialized: {} binding(s)", bindings_.size()));
}

HotkeyManager::~HotkeyManager() { cleanUp(); }

void HotkeyManager::cleanUp() {
  if (isBindingOwner_) {
    // The weak reference to this manager has expired by now; a newer owner is kept.
    auto& instance = activeInstance();
    if (instance.expired()) instance.reset();
  }
  mediaKeyMonitor_->stop();
  if (globalEventMonitor_) input_.removeMonitor(*globalEventMonitor_);
  globalEventMonitor_.reset();
  for (auto token : middleClickMonitors_) input_.removeMonitor(token);
  middleClickMonitors_.clear();
  middleClickTask_.cancel();
  pushToTalkDelayTask_.cancel();
  fnDebounceTask_.cancel();
  rebindTask_.cancel();
  keyReleaseWatchdogTask_.cancel();
  constructionRebuild_.cancel();
}

void HotkeyManager::changed() {
  if (onSettingsChanged) onSettingsChanged();
}

// MARK: - Settings

void HotkeyManager::setMeetingShortcutRecording(bool recording) {
  isMeetingShortcutRecording_ = recording;
  changed();
}

void HotkeyManager::setPressMode(PressMode mode) {
  pressMode_ = mode;
  store(defaults_, kPressModeKey, std::string(rawValue(mode)));
  changed();
}

void HotkeyManager::setMiddleClickEnabled(bool enabled) {
  if (enabled == isMiddleClickEnabled_) return;
  isMiddleClickEnabled_ = enabled;
  store(defaults_, kMiddleClickEnabledKey, enabled);
  scheduleRebuild();
  changed();
}

void HotkeyManager::setMiddleClickDelayMs(int64_t ms) {
  middleClickDelayMs_ = std::max<int64_t>(ms, 0);
  store(defaults_, kMiddleClickDelayKey, middleClickDelayMs_);
  changed();
}

void HotkeyManager::loadBindings() {
  const auto stored = defaults_.value(kBindingsKey);
  try {
    if (!stored) throw std::runtime_error("absent");
    bindings_ = decodeBindings(*stored);
    for (const auto& b : bindings_) {
      if (const auto* c = b.type.asCustom()) normalizedShortcut(shortcutName(c->name));
    }
  } catch (const std::exception&) {
    // Absent or unreadable: the default binding stands in, written with the next save.
    bindings_ = {{Uuid::random(), HotkeyBindingType::modifier(HotkeyOption::rightOption)}};
  }
}

void HotkeyManager::saveBindings() { store(defaults_, kBindingsKey, encodeBindings(bindings_)); }

void HotkeyManager::loadMeetingModifierOption() {
  const auto option = HotkeyOptions::fromRawValue(defaults_.stringValue(kMeetingModifierKey).value_or(""));
  meetingModifierOption_ = option && *option != HotkeyOption::none ? option : std::nullopt;
}

void HotkeyManager::saveMeetingModifierOption() {
  if (!meetingModifierOption_) {
    try {
      defaults_.remove(kMeetingModifierKey);
    } catch (const std::exception& e) {
      log().error("HotkeyManager: meetingModifierOption not removed", e);
    }
    return;
  }
  store(defaults_, kMeetingModifierKey, std::string(HotkeyOptions::rawValue(*meetingModifierOption_)));
}

std::optional<Shortcut> HotkeyManager::normalizedShortcut(const std::string& name) {
  const auto stored = registrar_.shortcut(name);
  if (!stored) return std::nullopt;
  const Shortcut normalized = stored->normalized();
  if (normalized != *stored) registrar_.setShortcut(normalized, name);
  return normalized;
}

void HotkeyManager::migrateMeetingShortcutDefault() {
  if (defaults_.integerValue(kMeetingDefaultVersionKey).value_or(0) > 1) return;
  const auto modifier = HotkeyOptions::fromRawValue(defaults_.stringValue(kMeetingModifierKey).value_or(""));
  const bool usesModifier = modifier && *modifier != HotkeyOption::none;
  if (!usesModifier) {
    const auto stored = registrar_.shortcut(kMeetingShortcutName);
    const Shortcut oldDefault{platform::VirtualKey::m, ModifierFlag::control | ModifierFlag::option | ModifierFlag::command};
    const bool initialized = defaults_.boolValue(kMeetingInitializedKey).value_or(false);
    if ((stored && *stored == oldDefault) || (!stored && !initialized)) {
      registrar_.setShortcut(Shortcut{platform::VirtualKey::m, ModifierFlag::control | ModifierFlag::command},
                             kMeetingShortcutName);
    }
  }
  store(defaults_, kMeetingInitializedKey, true);
  store(defaults_, kMeetingDefaultVersionKey, 2);
}

std::string HotkeyManager::displayName(const HotkeyBindingType& type) const {
  if (const auto* m = type.asModifier()) return std::string(HotkeyOptions::shortLabel(m->option));
  if (const auto* c = type.asCustom()) {
    const auto stored = registrar_.shortcut(shortcutName(c->name));
    return stored ? stored->normalized().description() : "自定义";
  }
  return std::string(mediaKeyLabel(type.asMediaKey()->gesture));
}

std::string HotkeyManager::identityKey(const HotkeyBindingType& type) const {
  if (const auto* m = type.asModifier()) return "modifier:" + std::string(HotkeyOptions::rawValue(m->option));
  if (const auto* c = type.asCustom()) {
    const auto stored = registrar_.shortcut(shortcutName(c->name));
    return stored ? "shortcut:" + stored->normalized().description() : "custom:" + c->name;
  }
  return "mediaKey:" + std::string(rawValue(type.asMediaKey()->gesture));
}

std::string HotkeyManager::firstBindingLabel() const {
  return bindings_.empty() ? std::string("未设置") : displayName(bindings_.front().type);
}

bool HotkeyManager::containsBinding(const HotkeyBindingType& type) const {
  const std::string key = identityKey(type);
  return std::any_of(bindings_.begin(), bindings_.end(), [&](const auto& b) { return identityKey(b.type) == key; });
}

bool HotkeyManager::isModifierOptionInUse(HotkeyOption option) const {
  if (meetingModifierOption_ == option) return true;
  return containsBinding(HotkeyBindingType::modifier(option));
}

void HotkeyManager::addBinding(const HotkeyBindingType& type) {
  if (containsBinding(type)) return;
  bindings_.push_back({Uuid::random(), type});
  saveBindings();
  rebuildMonitoring();
  changed();
}

void HotkeyManager::addModifierBinding(HotkeyOption option) { addBinding(HotkeyBindingType::modifier(option)); }
void HotkeyManager::addMediaKeyBinding(MediaKeyGesture gesture) { addBinding(HotkeyBindingType::mediaKey(gesture)); }

std::string HotkeyManager::beginCustomBinding() {
  std::string name = Uuid::random().uuidString();
  pendingCustomName_ = name;
  knownShortcutNames_.insert(shortcutName(name));
  changed();
  return name;
}

void HotkeyManager::commitPendingCustomBinding() {
  if (!pendingCustomName_) return;
  if (!normalizedShortcut(shortcutName(*pendingCustomName_))) {
    cancelPendingCustomBinding();
    return;
  }
  bindings_.push_back({Uuid::random(), HotkeyBindingType::custom(*pendingCustomName_)});
  pendingCustomName_.reset();
  saveBindings();
  rebuildMonitoring();
  changed();
}

void HotkeyManager::cancelPendingCustomBinding() {
  if (!pendingCustomName_) return;
  const std::string name = shortcutName(*pendingCustomName_);
  registrar_.reset({name});
  registrar_.disable({name});
  knownShortcutNames_.erase(name);
  pendingCustomName_.reset();
  changed();
}

void HotkeyManager::removeBinding(const Uuid& id) {
  const auto it = std::find_if(bindings_.begin(), bindings_.end(), [&](const auto& b) { return b.id == id; });
  if (it == bindings_.end()) return;
  if (activeTriggerOwnerID_ == id) {
    activeTriggerOwnerID_.reset();
    resetKeyState();
  }
  if (const auto* c = it->type.asCustom()) {
    const std::string name = shortcutName(c->name);
    registrar_.reset({name});
    registrar_.disable({name});
    knownShortcutNames_.erase(name);
    registeredCallbackNames_.erase(c->name);
  }
  std::erase_if(bindings_, [&](const auto& b) { return b.id == id; });
  saveBindings();
  rebuildMonitoring();
  changed();
}

void HotkeyManager::beginMeetingShortcutRecording() {
  isMeetingShortcutRecording_ = true;
  registrar_.disable({kMeetingShortcutName});
  changed();
}

// The meeting trigger is a recorded shortcut or a modifier key, never both.
void HotkeyManager::setMeetingShortcut(const Shortcut& shortcut) {
  meetingModifierOption_.reset();
  registrar_.setShortcut(shortcut.normalized(), kMeetingShortcutName);
  meetingTriggerChanged();
}

void HotkeyManager::setMeetingModifierOption(HotkeyOption option) {
  if (option == HotkeyOption::none) return;
  registrar_.reset({kMeetingShortcutName});
  meetingModifierOption_ = option;
  meetingTriggerChanged();
}

void HotkeyManager::clearMeetingShortcut() {
  registrar_.reset({kMeetingShortcutName});
  meetingModifierOption_.reset();
  meetingTriggerChanged();
}

void HotkeyManager::meetingTriggerChanged() {
  saveMeetingModifierOption();
  meetingModifierArmed_ = false;
  isMeetingShortcutRecording_ = false;
  updateMeetingShortcutState();
  rebuildMonitoring();
  changed();
}

void HotkeyManager::updateMeetingShortcutState() {
  std::string key;
  if (meetingModifierOption_) {
    meetingShortcutDisplayLabel_ = std::string(HotkeyOptions::shortLabel(*meetingModifierOption_));
    key = "modifier:" + std::string(HotkeyOptions::rawValue(*meetingModifierOption_));
  } else {
    const auto shortcut = normalizedShortcut(kMeetingShortcutName);
    if (!shortcut) {
      meetingShortcutDisplayLabel_ = "未设置";
      meetingShortcutConflictMessage_.reset();
      changed();
      return;
    }
    meetingShortcutDisplayLabel_ = shortcut->description();
    key = "shortcut:" + shortcut->description();
  }
  const bool conflict =
      std::any_of(bindings_.begin(), bindings_.end(), [&](const auto& b) { return identityKey(b.type) == key; });
  if (conflict) {
    meetingShortcutConflictMessage_ = kConflictMessage;
  } else {
    meetingShortcutConflictMessage_.reset();
  }
  changed();
}

// MARK: - Global listening

void HotkeyManager::rebuildMonitoring() {
  if (!isBindingOwner_) return;
  tearDownMonitoring();
  installModifierMonitor();
  installMiddleClickMonitors();
  registerCustomShortcuts();
  registerMeetingShortcut();
  configureMediaKeyMonitor();
  isMonitoringInstalled_ = true;
}

void HotkeyManager::scheduleRebuild() {
  if (!isBindingOwner_) return;
  rebindTask_ = scheduler_.after(20ms, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->rebuildMonitoring();
  });
}

void HotkeyManager::tearDownMonitoring() {
  if (globalEventMonitor_) input_.removeMonitor(*globalEventMonitor_);
  globalEventMonitor_.reset();
  for (auto token : middleClickMonitors_) input_.removeMonitor(token);
  middleClickMonitors_.clear();
  middleClickTask_.cancel();
  pushToTalkDelayTask_.cancel();
  resetKeyState();
}

void HotkeyManager::installModifierMonitor() {
  if (!input_.isTrusted()) return;
  const bool anyModifier =
      std::any_of(bindings_.begin(), bindings_.end(), [](const auto& b) { return b.type.asModifier() != nullptr; });
  if (!anyModifier && !meetingModifierOption_) return;
  globalEventMonitor_ = input_.addModifierMonitor([weak = weak_from_this()](const ModifierChange& change) {
    if (auto self = weak.lock()) self->handleFlagsChanged(change);
  });
}

void HotkeyManager::installMiddleClickMonitors() {
  if (!isMiddleClickEnabled_) return;
  if (!input_.isTrusted()) return;
  // One monitor sees the button's down and up; the two handlers keep their own roles.
  middleClickMonitors_.push_back(input_.addMouseButtonMonitor([weak = weak_from_this()](const MouseButtonChange& e) {
    auto self = weak.lock();
    if (!self) return;
    if (e.isDown) {
      self->handleMiddleMouseDown(e);
    } else {
      self->handleMiddleMouseUp(e);
    }
  }));
}

void HotkeyManager::registerCustomShortcuts() {
  registrar_.disable({knownShortcutNames_.begin(), knownShortcutNames_.end()});
  for (const auto& binding : bindings_) {
    const auto* custom = binding.type.asCustom();
    if (!custom) continue;
    const std::string name = shortcutName(custom->name);
    knownShortcutNames_.insert(name);
    if (!registrar_.shortcut(name)) continue;
    if (!registeredCallbackNames_.count(custom->name)) {
      registrar_.onKeyDown(name, [weak = weak_from_this(), binding](double uptime) {
        if (auto self = weak.lock()) self->handleKeyEvent(binding, true, std::nullopt, uptime);
      });
      registrar_.onKeyUp(name, [weak = weak_from_this(), binding](double uptime) {
        if (auto self = weak.lock()) self->handleKeyEvent(binding, false, std::nullopt, uptime);
      });
      registeredCallbackNames_.insert(custom->name);
    }
    registrar_.enable({name});
  }
}

void HotkeyManager::registerMeetingShortcut() {
  updateMeetingShortcutState();
  if (!didRegisterMeetingShortcutCallback_) {
    registrar_.onKeyDown(kMeetingShortcutName, [weak = weak_from_this()](double) {
      auto self = weak.lock();
      if (!self) return;
      self->scheduler_.post([weak] {
        auto manager = weak.lock();
        if (!manager || manager->isUniversalControlForwarding()) return;
        if (manager->onMeetingHotkeyTriggered) manager->onMeetingHotkeyTriggered();
      });
    });
    didRegisterMeetingShortcutCallback_ = true;
  }
  if (!meetingShortcutConflictMessage_ && registrar_.shortcut(kMeetingShortcutName) && !isMeetingShortcutRecording_) {
    registrar_.enable({kMeetingShortcutName});
  } else {
    registrar_.disable({kMeetingShortcutName});
  }
}

void HotkeyManager::configureMediaKeyMonitor() {
  std::set<MediaKeyGesture> gestures;
  for (const auto& b : bindings_) {
    if (const auto* m = b.type.asMediaKey()) gestures.insert(m->gesture);
  }
  if (gestures.empty()) {
    mediaKeyMonitor_->stop();
    return;
  }
  mediaKeyMonitor_->setBoundGestures(std::move(gestures));
  mediaKeyMonitor_->onGesture = [weak = weak_from_this()](MediaKeyGesture g) {
    if (auto self = weak.lock()) self->handleMediaKeyGesture(g);
  };
  mediaKeyMonitor_->start();
}

// MARK: - Press handling

void HotkeyManager::handleFlagsChanged(const ModifierChange& change) {
  if (lastModifierEventAt_ && change.timestamp - *lastModifierEventAt_ < 0.005) return;
  lastModifierEventAt_ = change.timestamp;
  handleMeetingModifier(change.keyCode, change.flags);
  const auto it = std::find_if(bindings_.begin(), bindings_.end(), [&](const auto& b) {
    const auto* m = b.type.asModifier();
    return m && HotkeyOptions::keyCode(m->option) == change.keyCode;
  });
  if (it == bindings_.end()) return;
  const HotkeyBinding binding = *it;
  const HotkeyOption option = binding.type.asModifier()->option;
  if (option == HotkeyOption::fn) {
    // Only a Fn state that holds for 75 ms is delivered, dated by the event that began it.
    const bool state = (change.flags & ModifierFlag::function) != 0;
    pendingFnKeyState_ = state;
    fnDebounceTask_ = scheduler_.after(75ms, [weak = weak_from_this(), binding, state, change] {
      auto self = weak.lock();
      if (self && self->pendingFnKeyState_ == state) self->handleKeyEvent(binding, state, change.location, change.uptime);
    });
    return;
  }
  const bool pressed = (change.flags & HotkeyOptions::modifierFlag(option)) != 0;
  handleKeyEvent(binding, pressed, change.location, change.uptime);
}

void HotkeyManager::handleMeetingModifier(uint16_t keyCode, uint32_t flags) {
  if (!meetingModifierOption_ || HotkeyOptions::keyCode(*meetingModifierOption_) != keyCode) return;
  if (meetingShortcutConflictMessage_ || isMeetingShortcutRecording_) return;
  if (!(flags & HotkeyOptions::modifierFlag(*meetingModifierOption_))) {
    meetingModifierArmed_ = false;
    return;
  }
  if (meetingModifierArmed_ || isUniversalControlForwarding()) return;
  meetingModifierArmed_ = true;
  if (onMeetingHotkeyTriggered) onMeetingHotkeyTriggered();
}

void HotkeyManager::handleKeyEvent(const HotkeyBinding& binding, bool isDown, std::optional<Location> location,
                                   double uptime) {
  if (isDown) {
    if (isUniversalControlForwarding()) return;
    if (activeTriggerOwnerID_) return;
    activeTriggerOwnerID_ = binding.id;
    // The watchdog asks the keyboard's state from the X server, a round trip; it starts
    // right after this press has been handled, so the trigger does not wait for it.
    scheduler_.post([weak = weak_from_this(), binding] {
      auto self = weak.lock();
      if (self && self->activeTriggerOwnerID_ == binding.id && self->currentKeyState_) {
        self->startKeyReleaseWatchdog(binding);
      }
    });
  } else {
    if (activeTriggerOwnerID_ != binding.id) return;
    activeTriggerOwnerID_.reset();
    keyReleaseWatchdogTask_.cancel();
  }
  if (currentKeyState_ == isDown) return;
  currentKeyState_ = isDown;
  if (isDown) {
    keyPressReceivedAt_ = uptime;
    keyPressMouseLocation_ = location ? *location : input_.mouseLocation();
  }
  switch (pressMode_) {
    case PressMode::pushToTalk: handlePushToTalk(isDown, uptime); break;
    case PressMode::handsFree: handleHandsFree(isDown, uptime); break;
    case PressMode::toggle: handleToggle(isDown, uptime); break;
  }
}

void HotkeyManager::fireTriggered() {
  if (!onHotkeyTriggered) return;
  const double uptime = keyPressReceivedAt_.value_or(scheduler_.uptime());
  const Location location = keyPressMouseLocation_ ? *keyPressMouseLocation_ : input_.mouseLocation();
  onHotkeyTriggered(uptime, location);
}

// Presses are timed by the moments their key events arrived, not by when the main
// thread got to them, so that a busy main thread does not turn a hold into a tap.
void HotkeyManager::handlePushToTalk(bool isDown, double uptime) {
  if (isDown) {
    keyPressStartTime_ = uptime;
    isPushToTalkRecording_ = false;
    const double remaining = std::clamp(0.5 - (scheduler_.uptime() - uptime), 0.0, 0.5);
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(remaining));
    pushToTalkDelayTask_ = scheduler_.after(delay, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      self->isPushToTalkRecording_ = true;
      log().info("Push-to-talk: held -> start recording");
      self->fireTriggered();
    });
    return;
  }
  pushToTalkDelayTask_.cancel();
  if (isPushToTalkRecording_) {
    isPushToTalkRecording_ = false;
    if (onHotkeyReleased) onHotkeyReleased();
  }
  keyPressStartTime_.reset();
}

void HotkeyManager::handleHandsFree(bool isDown, double uptime) {
  if (isDown) {
    keyPressStartTime_ = uptime;
    return;
  }
  if (!keyPressStartTime_) return;
  const double d = uptime - *keyPressStartTime_;
  keyPressStartTime_.reset();
  if (d < briefPressThreshold_) fireTriggered();
}

void HotkeyManager::handleToggle(bool isDown, double uptime) {
  if (isDown) {
    if (isHandsFreeMode_) {
      log().info("hotkey toggle: key down while hands-free -> stop");
      isHandsFreeMode_ = false;
      keyPressStartTime_.reset();
      fireTriggered();
      return;
    }
    keyPressStartTime_ = uptime;
    log().info("hotkey toggle: key down -> start recording");
    fireTriggered();
    return;
  }
  if (!keyPressStartTime_) return;
  const double d = uptime - *keyPressStartTime_;
  keyPressStartTime_.reset();
  if (d < briefPressThreshold_) {
    isHandsFreeMode_ = true;
    log().info(fmt::format("hotkey toggle: short press {:.2f}s -> stay recording (hands-free)", d));
    return;
  }
  isHandsFreeMode_ = false;
  log().info(fmt::format("hotkey toggle: long press {:.2f}s -> stop (push-to-talk)", d));
  if (onHotkeyReleased) onHotkeyReleased();
}

std::optional<bool> HotkeyManager::hidKeyState(const Uuid& bindingID) {
  const auto it = std::find_if(bindings_.begin(), bindings_.end(), [&](const auto& b) { return b.id == bindingID; });
  if (it == bindings_.end()) return std::nullopt;
  std::optional<uint16_t> keyCode;
  if (const auto* m = it->type.asModifier()) {
    keyCode = HotkeyOptions::keyCode(m->option);
  } else if (const auto* c = it->type.asCustom()) {
    if (const auto stored = registrar_.shortcut(shortcutName(c->name))) keyCode = stored->keyCode;
  }
  if (!keyCode) return std::nullopt;
  return input_.isKeyDown(*keyCode);
}

void HotkeyManager::startKeyReleaseWatchdog(const HotkeyBinding& binding) {
  keyReleaseWatchdogTask_.cancel();
  if (hidKeyState(binding.id) != true) return;
  auto seenUp = std::make_shared<bool>(false);
  keyReleaseWatchdogTask_ = scheduler_.after(100ms, [weak = weak_from_this(), binding, seenUp] {
    if (auto self = weak.lock()) self->watchdogTick(binding, seenUp);
  });
}

void HotkeyManager::watchdogTick(const HotkeyBinding& binding, std::shared_ptr<bool> seenUp) {
  if (!currentKeyState_ || activeTriggerOwnerID_ != binding.id) return;
  const auto state = hidKeyState(binding.id);
  if (state != false) {
    *seenUp = false;
  } else if (*seenUp) {
    log().info("hotkey watchdog: up 事件未送达（输入已路由到另一台 Mac），按 HID 键态合成松开", LogTier::p0);
    handleKeyEvent(binding, false, std::nullopt, scheduler_.uptime());
    return;
  } else {
    *seenUp = true;
  }
  keyReleaseWatchdogTask_ = scheduler_.after(100ms, [weak = weak_from_this(), binding, seenUp] {
    if (auto self = weak.lock()) self->watchdogTick(binding, seenUp);
  });
}

void HotkeyManager::resetKeyState() {
  activeTriggerOwnerID_.reset();
  currentKeyState_ = false;
  keyPressStartTime_.reset();
  keyPressReceivedAt_.reset();
  keyPressMouseLocation_.reset();
  isHandsFreeMode_ = false;
  isPushToTalkRecording_ = false;
  pushToTalkDelayTask_.cancel();
  keyReleaseWatchdogTask_.cancel();
  fnDebounceTask_.cancel();
  pendingFnKeyState_.reset();
}

// MARK: - Middle button and headset

void HotkeyManager::handleMiddleMouseDown(const MouseButtonChange& event) {
  if (event.button != 2) return;
  if (isUniversalControlForwarding()) return;
  const Location location = event.location;
  middleClickTask_ = scheduler_.after(std::chrono::milliseconds(middleClickDelayMs_), [weak = weak_from_this(), location] {
    auto self = weak.lock();
    if (!self || !self->isMiddleClickEnabled_) return;
    self->scheduler_.post([weak, location] {
      auto manager = weak.lock();
      if (manager && manager->onMiddleClickTriggered) manager->onMiddleClickTriggered(location);
    });
  });
}

void HotkeyManager::handleMiddleMouseUp(const MouseButtonChange& event) {
  if (event.button == 2) middleClickTask_.cancel();
}

void HotkeyManager::handleMediaKeyGesture(MediaKeyGesture gesture) {
  if (isUniversalControlForwarding()) return;
  const bool bound = std::any_of(bindings_.begin(), bindings_.end(), [&](const auto& b) {
    const auto* m = b.type.asMediaKey();
    return m && m->gesture == gesture;
  });
  if (!bound) return;
  if (onMediaKeyTriggered) onMediaKeyTriggered(input_.mouseLocation());
}

}  // namespace parlix
