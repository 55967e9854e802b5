// Press handling, settings and listening of the hotkey manager, on a clock the test
// moves and scripted global input.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Parlix/Input/HotkeyManager.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Desktop/X11InputKeyTable.h"
#include "tests/Parlix/Input/InputFakes.h"
#include "tests/Support/LogRecorder.h"

namespace parlix {
namespace {

namespace VK = platform::VirtualKey;
namespace Flag = platform::ModifierFlag;
using test::FakeGlobalInput;
using test::FakeKeyGrabbing;
using test::FakeMediaKeyTap;
using test::ManualScheduler;

class HotkeyManagerTest : public ::testing::Test {
 protected:
  HotkeyManagerTest() : log_(test::LogRecorder::install()) {}

  // A manager whose listening is installed (the 100 ms after construction have passed).
  std::shared_ptr<HotkeyManager> make() {
    auto manager = HotkeyManager::create({scheduler_, defaults_, registrar_, input_, media_});
    manager->onHotkeyTriggered = [this](double uptime, platform::Point at) {
      events_.push_back(fmt::format("triggered {:.3f} up={:.3f} at=({},{})", elapsed(), uptime - start_, at.x, at.y));
    };
    manager->onHotkeyReleased = [this] { events_.push_back(fmt::format("released {:.3f}", elapsed())); };
    manager->onMeetingHotkeyTriggered = [this] { events_.push_back("meeting"); };
    manager->onMiddleClickTriggered = [this](platform::Point at) {
      events_.push_back(fmt::format("middle {:.3f} at=({},{})", elapsed(), at.x, at.y));
    };
    manager->onMediaKeyTriggered = [this](platform::Point) { events_.push_back("media"); };
    scheduler_.advance(0.1);
    start_ = scheduler_.uptime();
    return manager;
  }
  double elapsed() const { return scheduler_.uptime() - start_; }
  // Moves the clock to `t` seconds after the manager's start.
  void at(double t) { scheduler_.advance(start_ + t - scheduler_.uptime()); }
  void key(uint16_t code, bool down, double t, platform::Point where = {10, 20}) {
    at(t);
    input_.modifier(code, down, scheduler_.uptime(), where);
  }
  void storeBindings(const std::vector<HotkeyBinding>& list) { defaults_.set("hotkeyBindings", encodeBindings(list)); }

  std::shared_ptr<test::LogRecorder> log_;
  ManualScheduler scheduler_;
  platform::UserDefaults defaults_{"com.tovan.parlix.tests.hotkeys"};
  FakeKeyGrabbing grabs_;
  GlobalShortcutRegistrar registrar_{defaults_, &grabs_};
  FakeGlobalInput input_;
  FakeMediaKeyTap media_;
  std::vector<std::string> events_;
  double start_ = 0;
};

TEST_F(HotkeyManagerTest, PressModesReportTriggersAndReleasesAtTheirThresholds) {
  struct Press {
    double down, up;
  };
  const struct {
    const char* name;
    PressMode mode;
    std::vector<Press> presses;
    std::vector<std::string> expected;
  } kCases[] = {
      {"push-to-talk short", PressMode::pushToTalk, {{0, 0.3}}, {}},
      {"push-to-talk held", PressMode::pushToTalk, {{0, 2}}, {"triggered 0.500 up=0.000 at=(10,20)", "released 2.000"}},
      {"hands-free tap", PressMode::handsFree, {{0, 0.2}}, {"triggered 0.200 up=0.000 at=(10,20)"}},
      {"hands-free hold", PressMode::handsFree, {{0, 1}}, {}},
      {"toggle tap then tap", PressMode::toggle, {{0, 0.2}, {3, 3.1}},
       {"triggered 0.000 up=0.000 at=(10,20)", "triggered 3.000 up=3.000 at=(10,20)"}},
      {"toggle hold", PressMode::toggle, {{0, 1.5}}, {"triggered 0.000 up=0.000 at=(10,20)", "released 1.500"}},
      {"toggle exactly 0.5 s", PressMode::toggle, {{0, 0.5}}, {"triggered 0.000 up=0.000 at=(10,20)", "released 0.500"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    defaults_.set("pressMode", std::string(rawValue(c.mode)));
    events_.clear();
    auto manager = make();
    for (const auto& p : c.presses) {
      key(VK::rightOption, true, p.down);
      key(VK::rightOption, false, p.up);
    }
    at(c.presses.back().up + 1);
    EXPECT_EQ(events_, c.expected);
  }
  EXPECT_EQ(log_->count("hotkey toggle: short press 0.20s -> stay recording (hands-free)"), 1u);
  EXPECT_EQ(log_->count("hotkey toggle: key down while hands-free -> stop"), 1u);
  EXPECT_EQ(log_->count("hotkey toggle: long press 1.50s -> stop (push-to-talk)"), 1u);
}

TEST_F(HotkeyManagerTest, ModifierEventsCloserThanFiveMillisecondsAreDropped) {
  defaults_.set("pressMode", "handsFree");
  auto manager = make();
  key(VK::rightOption, true, 0);
  key(VK::rightOption, false, 0.003);  // dropped: the key stays down for the manager
  key(VK::rightOption, false, 0.2);
  EXPECT_EQ(events_, (std::vector<std::string>{"triggered 0.200 up=0.000 at=(10,20)"}));
}

TEST_F(HotkeyManagerTest, EachBindingAnswersOnlyForItsKeyAndOnePressOwnsTheKeyboard) {
  storeBindings({{Uuid::random(), HotkeyBindingType::modifier(HotkeyOption::leftOption)}});
  auto manager = make();
  key(VK::rightOption, true, 0);
  key(VK::rightOption, false, 0.1);
  EXPECT_TRUE(events_.empty());

  manager->addModifierBinding(HotkeyOption::rightOption);
  key(VK::leftOption, true, 1);
  key(VK::rightOption, true, 1.1);   // ignored while the left key owns the press
  key(VK::rightOption, false, 1.2);  // its release too; and the left key's flag still holds
  key(VK::leftOption, false, 2);
  key(VK::rightOption, true, 3);
  EXPECT_EQ(events_, (std::vector<std::string>{"triggered 1.000 up=1.000 at=(10,20)", "released 2.000",
                                               "triggered 3.000 up=3.000 at=(10,20)"}));
}

TEST_F(HotkeyManagerTest, WatchdogSynthesisesALostReleaseFromTheKeyState) {
  defaults_.set("pressMode", "pushToTalk");
  auto manager = make();
  key(VK::rightOption, true, 0);
  at(1.05);
  input_.held.clear();  // the key went up without its event reaching us
  at(1.5);
  // Two checks 100 ms apart must find it up.
  EXPECT_EQ(events_, (std::vector<std::string>{"triggered 0.500 up=0.000 at=(10,20)", "released 1.200"}));
  EXPECT_EQ(log_->count("hotkey watchdog: up 事件未送达"), 1u);
  EXPECT_FALSE(manager->activeTriggerOwnerID());

  // Without a readable key state no watchdog runs; the press stays owned.
  events_.clear();
  input_.hardwareStateReadable = false;
  key(VK::rightOption, true, 2);
  input_.held.clear();
  at(4);
  EXPECT_EQ(events_, (std::vector<std::string>{"triggered 2.500 up=2.000 at=(10,20)"}));
  EXPECT_TRUE(manager->activeTriggerOwnerID());
}

TEST_F(HotkeyManagerTest, ResetForgetsThePressInProgress) {
  defaults_.set("pressMode", "pushToTalk");
  auto manager = make();
  key(VK::rightOption, true, 0);
  at(0.2);
  manager->resetKeyState();
  at(1);
  key(VK::rightOption, false, 1.1);
  EXPECT_TRUE(events_.empty());
  // A rebuild resets too: a held toggle press forgotten, its release ignored.
  defaults_.set("pressMode", "toggle");
  manager->setPressMode(PressMode::toggle);
  key(VK::rightOption, true, 2);
  manager->rebuildMonitoring();
  key(VK::rightOption, false, 3);
  EXPECT_EQ(events_, (std::vector<std::string>{"triggered 2.000 up=2.000 at=(10,20)"}));
}

TEST_F(HotkeyManagerTest, MeetingModifierFiresOncePerPressUnlessItConflicts) {
  defaults_.set("meetingModifierOption", "rightControl");
  auto manager = make();
  EXPECT_EQ(manager->meetingShortcutDisplayLabel(), "右 Control (⌃)");
  key(VK::rightControl, true, 0);
  key(VK::leftControl, true, 0.1);  // repeated flag changes while held
  key(VK::leftControl, false, 0.2);
  key(VK::rightControl, false, 0.3);
  key(VK::rightControl, true, 1);
  key(VK::rightControl, false, 1.1);
  EXPECT_EQ(events_, (std::vector<std::string>{"meeting", "meeting"}));

  events_.clear();
  manager->setMeetingModifierOption(HotkeyOption::rightOption);  // the dictation key
  EXPECT_EQ(manager->meetingShortcutConflictMessage(), HotkeyManager::kConflictMessage);
  EXPECT_EQ(manager->meetingShortcutDisplayLabel(), "右⌥");
  key(VK::rightOption, true, 2);
  EXPECT_EQ(events_, (std::vector<std::string>{"triggered 2.000 up=2.000 at=(10,20)"}));
}

TEST(HotkeyDebounceGateTest, DropsAStartWithinAQuarterSecond) {
  using namespace std::chrono_literals;
  HotkeyDebounceGate gate;
  const auto t = std::chrono::system_clock::now();
  EXPECT_FALSE(gate.shouldDebounce(t));
  gate.recordTrigger(t);
  EXPECT_TRUE(gate.shouldDebounce(t + 200ms));
  EXPECT_FALSE(gate.shouldDebounce(t + 250ms));
  EXPECT_TRUE(gate.shouldDebounce(t - 1s));
  gate.reset();
  EXPECT_FALSE(gate.shouldDebounce(t + 100ms));
}

TEST_F(HotkeyManagerTest, FirstLaunchDefaults) {
  auto manager = make();
  ASSERT_EQ(manager->bindings().size(), 1u);
  EXPECT_EQ(manager->bindings()[0].type, HotkeyBindingType::modifier(HotkeyOption::rightOption));
  EXPECT_EQ(manager->pressMode(), PressMode::toggle);
  EXPECT_FALSE(manager->isMiddleClickEnabled());
  EXPECT_EQ(manager->middleClickDelayMs(), 200);
  EXPECT_EQ(registrar_.shortcut(HotkeyManager::kMeetingShortcutName),
            (Shortcut{VK::m, Flag::control | Flag::command}));
  EXPECT_EQ(manager->meetingShortcutDisplayLabel(), "Ctrl+Super+M");
  EXPECT_EQ(defaults_.integerValue("meetingShortcutDefaultVersion"), 2);
  EXPECT_EQ(defaults_.boolValue("meetingShortcutInitialized"), true);
  EXPECT_FALSE(defaults_.value("hotkeyBindings"));  // the default is not written back
  EXPECT_EQ(manager->firstBindingLabel(), "右⌥");
  // The meeting combination is grabbed, the dictation key is listened to.
  EXPECT_TRUE(grabs_.isGrabbed({VK::m, Flag::control | Flag::command}));
  EXPECT_EQ(input_.modifierMonitorCount(), 1u);
  EXPECT_EQ(log_->count("HotkeyManager initialized: 1 binding(s)"), 1u);
}

TEST_F(HotkeyManagerTest, MeetingShortcutMigrationMovesOnlyTheOldDefault) {
  const Shortcut oldDefault{VK::m, Flag::control | Flag::option | Flag::command};
  const Shortcut newDefault{VK::m, Flag::control | Flag::command};
  const Shortcut chosen{VK::space, Flag::shift};
  const struct {
    const char* name;
    std::optional<Shortcut> stored;
    bool initialized;
    const char* modifier;
    std::optional<Shortcut> expected;
  } kCases[] = {
      {"old default", oldDefault, true, nullptr, newDefault},
      {"user's own", chosen, true, nullptr, chosen},
      {"cleared after initialisation", std::nullopt, true, nullptr, std::nullopt},
      {"never initialised", std::nullopt, false, nullptr, newDefault},
      {"meeting on a modifier key", oldDefault, true, "leftShift", oldDefault},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    defaults_.remove("meetingShortcutDefaultVersion");
    defaults_.set("meetingShortcutInitialized", c.initialized);
    if (c.modifier) {
      defaults_.set("meetingModifierOption", c.modifier);
    } else {
      defaults_.remove("meetingModifierOption");
    }
    registrar_.setShortcut(c.stored, HotkeyManager::kMeetingShortcutName);
    auto manager = HotkeyManager::create({scheduler_, defaults_, registrar_, input_, media_});
    EXPECT_EQ(registrar_.shortcut(HotkeyManager::kMeetingShortcutName), c.expected);
    EXPECT_EQ(defaults_.integerValue("meetingShortcutDefaultVersion"), 2);
  }
}

TEST_F(HotkeyManagerTest, StoredValuesBelowTheirRangeReadAsDefaults) {
  const struct { const char* name; nlohmann::json pressMode; nlohmann::json delay; PressMode mode; int64_t ms; } kCases[] = {
      {"unknown mode, zero delay", "hold", 0, PressMode::toggle, 200},
      {"negative delay", "pushToTalk", -5, PressMode::pushToTalk, 200},
      {"valid", "handsFree", 350, PressMode::handsFree, 350},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    defaults_.set("pressMode", c.pressMode);
    defaults_.set("middleClickDelayMs", c.delay);
    auto manager = HotkeyManager::create({scheduler_, defaults_, registrar_, input_, media_});
    EXPECT_EQ(manager->pressMode(), c.mode);
    EXPECT_EQ(manager->middleClickDelayMs(), c.ms);
  }
  // An unreadable list gives the default binding and stays as it is until the next save.
  defaults_.set("hotkeyBindings", nlohmann::json::parse(R"([{"id":"x"}])"));
  auto manager = HotkeyManager::create({scheduler_, defaults_, registrar_, input_, media_});
  EXPECT_EQ(manager->bindings().size(), 1u);
  EXPECT_EQ(defaults_.value("hotkeyBindings"), nlohmann::json::parse(R"([{"id":"x"}])"));
}

TEST_F(HotkeyManagerTest, BindingsAreUniqueByIdentityAndRemovingAHeldOneForgetsThePress) {
  auto manager = make();
  manager->addModifierBinding(HotkeyOption::rightOption);  // already there
  EXPECT_FALSE(defaults_.value("hotkeyBindings"));
  manager->addMediaKeyBinding(MediaKeyGesture::volumeUp);
  manager->addMediaKeyBinding(MediaKeyGesture::volumeUp);
  ASSERT_EQ(manager->bindings().size(), 2u);
  EXPECT_EQ(decodeBindings(*defaults_.value("hotkeyBindings")), manager->bindings());
  EXPECT_TRUE(manager->isModifierOptionInUse(HotkeyOption::rightOption));
  EXPECT_FALSE(manager->isModifierOptionInUse(HotkeyOption::leftOption));

  key(VK::rightOption, true, 0);
  manager->removeBinding(manager->bindings()[0].id);
  key(VK::rightOption, false, 1);
  EXPECT_EQ(events_, (std::vector<std::string>{"triggered 0.000 up=0.000 at=(10,20)"}));
  EXPECT_FALSE(manager->activeTriggerOwnerID());
  EXPECT_EQ(input_.modifierMonitorCount(), 0u);  // no modifier binding is left to listen for
}

TEST_F(HotkeyManagerTest, RecordedCombinationIsGrabbedFiresAndStopsWhenItsShortcutGoes) {
  defaults_.set("pressMode", "pushToTalk");
  auto manager = make();
  const std::string name = manager->beginCustomBinding();
  const Shortcut combo{VK::space, Flag::control | Flag::option | Flag::numericPad};
  registrar_.setShortcut(combo, shortcutName(name));
  manager->commitPendingCustomBinding();
  ASSERT_EQ(manager->bindings().size(), 2u);
  // Stored normalised: the numeric-pad bit is dropped.
  EXPECT_EQ(registrar_.shortcut(shortcutName(name)), (Shortcut{VK::space, Flag::control | Flag::option}));
  EXPECT_EQ(manager->displayName(manager->bindings()[1].type), "Ctrl+Alt+Space");
  EXPECT_EQ(manager->identityKey(manager->bindings()[1].type), "shortcut:Ctrl+Alt+Space");

  at(0);
  ASSERT_TRUE(grabs_.press({VK::space, Flag::control | Flag::option}, true, scheduler_.uptime()));
  at(1);
  grabs_.press({VK::space, Flag::control | Flag::option}, false);
  EXPECT_EQ(events_, (std::vector<std::string>{"triggered 0.500 up=0.000 at=(500,400)", "released 1.000"}));

  // Cleared elsewhere: the next rebuild leaves it silent; it shows as "自定义".
  registrar_.setShortcut(std::nullopt, shortcutName(name));
  manager->rebuildMonitoring();
  EXPECT_FALSE(grabs_.press({VK::space, Flag::control | Flag::option}, true));
  EXPECT_EQ(manager->displayName(manager->bindings()[1].type), "自定义");

  // A recording that ends without a combination adds nothing.
  const std::string other = manager->beginCustomBinding();
  manager->commitPendingCustomBinding();
  EXPECT_EQ(manager->bindings().size(), 2u);
  EXPECT_FALSE(manager->pendingCustomName());
  EXPECT_FALSE(manager->knownShortcutNames().count(shortcutName(other)));
}

TEST_F(HotkeyManagerTest, MeetingShortcutConflictsWithTheSameDictationCombination) {
  auto manager = make();
  const std::string name = manager->beginCustomBinding();
  // Equal to the meeting combination once the Fn bit is dropped.
  registrar_.setShortcut(Shortcut{VK::m, Flag::control | Flag::command | Flag::function}, shortcutName(name));
  manager->commitPendingCustomBinding();
  manager->rebuildMonitoring();
  EXPECT_EQ(manager->meetingShortcutConflictMessage(), HotkeyManager::kConflictMessage);
  EXPECT_FALSE(registrar_.isEnabled(HotkeyManager::kMeetingShortcutName));
  ASSERT_TRUE(grabs_.press({VK::m, Flag::control | Flag::command}, true));
  scheduler_.runReady();
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "meeting"), 0);

  manager->removeBinding(manager->bindings()[1].id);
  EXPECT_FALSE(manager->meetingShortcutConflictMessage());
  EXPECT_TRUE(registrar_.isEnabled(HotkeyManager::kMeetingShortcutName));
  grabs_.press({VK::m, Flag::control | Flag::command}, true);
  scheduler_.runReady();
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "meeting"), 1);

  // Recording a new one disables the old; a modifier key replaces the combination.
  manager->beginMeetingShortcutRecording();
  EXPECT_FALSE(registrar_.isEnabled(HotkeyManager::kMeetingShortcutName));
  manager->setMeetingModifierOption(HotkeyOption::leftShift);
  EXPECT_FALSE(registrar_.shortcut(HotkeyManager::kMeetingShortcutName));
  EXPECT_EQ(manager->meetingShortcutDisplayLabel(), "左 Shift (⇧)");
  manager->setMeetingShortcut({VK::space, Flag::command});
  EXPECT_FALSE(manager->meetingModifierOption());
  EXPECT_FALSE(defaults_.value("meetingModifierOption"));
  EXPECT_EQ(manager->meetingShortcutDisplayLabel(), "Super+Space");
}

TEST_F(HotkeyManagerTest, OnlyTheFirstManagerListens) {
  auto first = make();
  auto second = HotkeyManager::create({scheduler_, defaults_, registrar_, input_, media_});
  scheduler_.advance(0.2);
  EXPECT_TRUE(first->isBindingOwner());
  EXPECT_FALSE(second->isBindingOwner());
  EXPECT_EQ(log_->count("HotkeyManager: 检测到二次实例化，跳过全局监听注册"), 1u);
  EXPECT_EQ(input_.modifierMonitorCount(), 1u);

  first.reset();
  EXPECT_EQ(input_.modifierMonitorCount(), 0u);
  auto third = HotkeyManager::create({scheduler_, defaults_, registrar_, input_, media_});
  EXPECT_TRUE(third->isBindingOwner());
  // Listening starts 100 ms after construction, not earlier.
  scheduler_.advance(0.099);
  EXPECT_EQ(input_.modifierMonitorCount(), 0u);
  scheduler_.advance(0.002);
  EXPECT_EQ(input_.modifierMonitorCount(), 1u);
}

TEST_F(HotkeyManagerTest, MiddleButtonHeldLongEnoughTriggersOnceWithThePressLocation) {
  defaults_.set("isMiddleClickEnabled", true);
  auto manager = make();
  const auto button = [&](bool down, double t, platform::Point where = {7, 8}) {
    at(t);
    input_.button(2, down, scheduler_.uptime(), where);
  };
  button(true, 0);
  button(false, 0.15);
  button(true, 1, {30, 40});
  button(false, 1.3);
  // A second press before the first's delay is over restarts the wait.
  button(true, 2);
  button(false, 2.1);
  button(true, 2.15);
  at(2.5);
  button(false, 2.6);
  input_.button(3, true, scheduler_.uptime());  // other buttons do nothing
  at(4);
  EXPECT_EQ(events_, (std::vector<std::string>{"middle 1.200 at=(30,40)", "middle 2.350 at=(7,8)"}));

  // Switched off during a hold: no trigger, and the monitor goes.
  events_.clear();
  button(true, 5);
  manager->setMiddleClickEnabled(false);
  manager->setMiddleClickEnabled(true);
  manager->setMiddleClickEnabled(false);
  at(6);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(input_.mouseMonitorCount(), 0u);
}

TEST_F(HotkeyManagerTest, HeadsetGesturesTriggerOnlyWhenBound) {
  auto manager = make();
  EXPECT_EQ(media_.starts, 0);
  media_.headsets = {42};
  manager->addMediaKeyBinding(MediaKeyGesture::doubleClick);
  manager->addMediaKeyBinding(MediaKeyGesture::volumeUp);
  EXPECT_TRUE(manager->mediaKeyMonitor().isListening());
  EXPECT_EQ(media_.swallowed, (std::set<int>{0}));

  media_.send(0, true, 42);
  media_.send(0, false, 42);
  // A lone click is reported after 0.4 s but nothing is bound to it.
  at(1);
  media_.send(16, true, 42);
  at(1.1);
  media_.send(16, false, 42);
  at(2);
  media_.send(16, true, 42);
  at(2.1);
  media_.send(16, false, 42);
  at(2.3);
  media_.send(16, true, 42);
  at(2.4);
  media_.send(16, false, 42);
  at(3);
  EXPECT_EQ(events_, (std::vector<std::string>{"media", "media"}));

  // Removing the last gesture binding stops the monitor.
  manager->removeBinding(manager->bindings()[2].id);
  manager->removeBinding(manager->bindings()[1].id);
  EXPECT_FALSE(manager->mediaKeyMonitor().isListening());
}

}  // namespace
}  // namespace parlix
