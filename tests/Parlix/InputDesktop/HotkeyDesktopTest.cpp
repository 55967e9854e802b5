// The hotkey manager driven by XTest key and button presses through the X11 listener and
// grabs of a private desktop session, with the main thread on an io_context of its own.
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Parlix/Input/HotkeyManager.h"
#include "Parlix/Input/X11DesktopInput.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Desktop/X11InputKeyTable.h"
#include "tests/Support/X11TestInput.h"

#include <X11/XF86keysym.h>

namespace parlix {
namespace {

using namespace std::chrono_literals;
namespace VK = platform::VirtualKey;
namespace Flag = platform::ModifierFlag;

// A stimulus: how long a key is held. The outcome is awaited on events, never timed.
void hold(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// Forwards to the X11 input and can drop the next modifier release, as when the key is
// let go while the input has moved elsewhere.
class DroppingInput final : public GlobalInputSource {
 public:
  explicit DroppingInput(GlobalInputSource& inner) : inner_(inner) {}
  Token addModifierMonitor(std::function<void(const ModifierChange&)> h) override {
    return inner_.addModifierMonitor([this, h](const ModifierChange& c) {
      if (dropNextRelease && c.flags == 0) {
        dropNextRelease = false;
        return;
      }
      h(c);
    });
  }
  Token addMouseButtonMonitor(std::function<void(const MouseButtonChange&)> h) override {
    return inner_.addMouseButtonMonitor(std::move(h));
  }
  Token addKeyDownMonitor(std::function<void(std::optional<uint16_t>)> h) override {
    return inner_.addKeyDownMonitor(std::move(h));
  }
  void removeMonitor(Token t) override { inner_.removeMonitor(t); }
  std::optional<bool> isKeyDown(uint16_t k) override { return inner_.isKeyDown(k); }
  platform::Point mouseLocation() override { return inner_.mouseLocation(); }
  bool isTrusted() override { return true; }
  std::atomic<bool> dropNextRelease{false};

 private:
  GlobalInputSource& inner_;
};

class HotkeyDesktopTest : public ::testing::Test {
 protected:
  HotkeyDesktopTest() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~HotkeyDesktopTest() override {
    onMain([this] {
      manager_.reset();
      registrar_.reset();
      grabber_.reset();
      dropping_.reset();
      input_.reset();
    });
    work_.reset();
    thread_.join();
  }

  template <class F>
  auto onMain(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    return result.get();
  }

  // The manager with its dependencies, made on the main thread.
  void start(PressMode mode, X11DesktopInput::Options options = {}, bool middleClick = false,
             std::function<void(HotkeyManager&)> setUp = {}) {
    onMain([&] {
      defaults_.set("pressMode", std::string(rawValue(mode)));
      defaults_.set("isMiddleClickEnabled", middleClick);
      std::string whyNot;
      // As in the app, the main thread reads the X connection itself.
      options.watchReadable = X11DesktopInput::ioContextWatch(io_);
      input_ = X11DesktopInput::open(io_.get_executor(), std::move(options), &whyNot);
      ASSERT_TRUE(input_) << whyNot;
      dropping_ = std::make_unique<DroppingInput>(*input_);
      grabber_ = input_->makeKeyGrabber();
      registrar_ = std::make_unique<GlobalShortcutRegistrar>(defaults_, grabber_.get());
      manager_ = HotkeyManager::create({*scheduler_, defaults_, *registrar_, *dropping_, *input_});
      manager_->onHotkeyTriggered = [this](double, platform::Point) {
        // What the coordinator does with a trigger: ask the debounce gate first.
        if (gate_.shouldDebounce(std::chrono::system_clock::now())) {
          record("debounced");
          return;
        }
        gate_.recordTrigger(std::chrono::system_clock::now());
        record("triggered");
      };
      manager_->onHotkeyReleased = [this] { record("released"); };
      manager_->onMiddleClickTriggered = [this](platform::Point at) { record(fmt::format("middle {},{}", at.x, at.y)); };
      manager_->onMediaKeyTriggered = [this](platform::Point) { record("media"); };
      if (setUp) setUp(*manager_);
    });
    // Global listening starts 100 ms after construction; presses before that count for
    // nothing.
    for (int i = 0; i < 1000 && !onMain([this] { return manager_->isMonitoringInstalled(); }); ++i) hold(5ms);
    onMain([this] { input_->monitor().sync(); });
  }

  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  // Waits until `count` events have arrived; returns them all.
  std::vector<std::string> waitEvents(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
    return events_;
  }
  // Everything the main thread was handed so far has been handled.
  void settle() {
    onMain([this] { input_->monitor().sync(); });
    onMain([] {});
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Key events closer than 5 ms count as one (the manager drops the second), as no hand
  // presses that fast; every press and release here comes a little apart.
  void press(KeySym key, bool down) {
    hold(20ms);
    xtest_.key(key, down);
  }
  void tap(KeySym key) {
    press(key, true);
    hold(30ms);
    press(key, false);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  platform::UserDefaults defaults_{"com.tovan.parlix.tests.hotkeys-desktop"};
  std::unique_ptr<AsioMainScheduler> scheduler_ = std::make_unique<AsioMainScheduler>(io_.get_executor());
  std::unique_ptr<X11DesktopInput> input_;
  std::unique_ptr<DroppingInput> dropping_;
  std::unique_ptr<KeyGrabbing> grabber_;
  std::unique_ptr<GlobalShortcutRegistrar> registrar_;
  std::shared_ptr<HotkeyManager> manager_;
  HotkeyDebounceGate gate_;
  test::XTestDriver xtest_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

TEST_F(HotkeyDesktopTest, PushToTalkStartsAfterTheHoldAndStopsOnRelease) {
  start(PressMode::pushToTalk);
  tap(XK_Alt_R);  // too short: nothing
  press(XK_Alt_R, true);
  EXPECT_EQ(waitEvents(1), (std::vector<std::string>{"triggered"}));
  press(XK_Alt_R, false);
  EXPECT_EQ(waitEvents(2), (std::vector<std::string>{"triggered", "released"}));
}

TEST_F(HotkeyDesktopTest, HandsFreeTriggersOnTheReleaseOfATapOnly) {
  start(PressMode::handsFree);
  press(XK_Alt_R, true);
  hold(700ms);
  press(XK_Alt_R, false);  // held too long: nothing
  tap(XK_Alt_R);
  EXPECT_EQ(waitEvents(1), (std::vector<std::string>{"triggered"}));
  settle();
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(HotkeyDesktopTest, ToggleStartsOnKeyDownKeepsRecordingAfterATapAndStopsAfterAHold) {
  start(PressMode::toggle);
  tap(XK_Alt_R);  // start, then hands-free
  hold(300ms);    // past the debounce gate
  tap(XK_Alt_R);  // stop
  hold(300ms);
  press(XK_Alt_R, true);  // start, held: push-to-talk
  hold(700ms);
  press(XK_Alt_R, false);
  EXPECT_EQ(waitEvents(4), (std::vector<std::string>{"triggered", "triggered", "triggered", "released"}));
}

TEST_F(HotkeyDesktopTest, DebounceGateDropsASecondStartRightAfterTheFirst) {
  start(PressMode::toggle);
  tap(XK_Alt_R);
  tap(XK_Alt_R);
  EXPECT_EQ(waitEvents(2), (std::vector<std::string>{"triggered", "debounced"}));
}

TEST_F(HotkeyDesktopTest, WatchdogReleasesAPressWhoseReleaseNeverArrived) {
  start(PressMode::pushToTalk);
  press(XK_Alt_R, true);
  EXPECT_EQ(waitEvents(1), (std::vector<std::string>{"triggered"}));
  dropping_->dropNextRelease = true;
  press(XK_Alt_R, false);
  // The keyboard says the key is up: the watchdog lets it go after two checks.
  EXPECT_EQ(waitEvents(2), (std::vector<std::string>{"triggered", "released"}));
  EXPECT_FALSE(onMain([this] { return manager_->activeTriggerOwnerID().has_value(); }));
}

TEST_F(HotkeyDesktopTest, RecordedCombinationIsTakenFromTheFocusedWindowAndFires) {
  test::WitnessWindow witness;
  start(PressMode::toggle, {}, false, [](HotkeyManager& manager) {
    const std::string name = manager.beginCustomBinding();
    (void)name;
  });
  onMain([this] {
    const std::string name = *manager_->pendingCustomName();
    registrar_->setShortcut(Shortcut{VK::space, Flag::control | Flag::option}, shortcutName(name));
    manager_->commitPendingCustomBinding();
  });
  onMain([this] { input_->monitor().sync(); });
  xtest_.chord({XK_Control_L, XK_Alt_L}, XK_space);
  EXPECT_EQ(waitEvents(1), (std::vector<std::string>{"triggered"}));
  tap(XK_z);
  const auto reached = witness.pressesUntil(xtest_.keycode(XK_z));
  EXPECT_EQ(std::count(reached.begin(), reached.end(), xtest_.keycode(XK_space)), 0);
}

TEST_F(HotkeyDesktopTest, MiddleButtonHeldTriggersAtThePressLocation) {
  // Clicked over a window the window manager leaves alone: on the root and on window
  // frames it has click bindings of its own that hold the pointer.
  test::WitnessWindow window(false);
  start(PressMode::toggle, {}, true);
  xtest_.moveTo(100, 100);
  xtest_.button(2, true);
  hold(30ms);
  xtest_.button(2, false);  // a click: nothing
  xtest_.moveTo(150, 80);
  xtest_.button(2, true);
  const auto got = waitEvents(1);
  xtest_.button(2, false);
  const double rootHeight = onMain([this] { return input_->monitor().rootSize().height; });
  // The y-up location of (150, 80) on the root window.
  EXPECT_EQ(got, (std::vector<std::string>{fmt::format("middle 150,{}", rootHeight - 80)}));
}

TEST_F(HotkeyDesktopTest, VolumeKeyOfANonHeadsetDevicePassesThroughAndTriggersNothing) {
  test::WitnessWindow witness;
  // No headset in the session: the XTest keyboard's volume key reaches the window and
  // triggers nothing.
  start(PressMode::toggle, {}, false, [](HotkeyManager& m) { m.addMediaKeyBinding(MediaKeyGesture::volumeUp); });
  tap(XF86XK_AudioRaiseVolume);
  tap(XK_z);
  auto reached = witness.pressesUntil(xtest_.keycode(XK_z));
  EXPECT_EQ(std::count(reached.begin(), reached.end(), xtest_.keycode(XF86XK_AudioRaiseVolume)), 1);
  settle();
  EXPECT_TRUE(events().empty());
}

TEST_F(HotkeyDesktopTest, HeadsetVolumeButtonIsTakenFromTheDesktopAndTriggers) {
  test::WitnessWindow witness;
  // The XTest keyboard stands in for a headset remote here.
  X11DesktopInput::Options options{
      [](const platform::InputDeviceInfo& d) { return d.name.find("XTEST keyboard") != std::string::npos; }, {}};
  start(PressMode::toggle, options, false, [](HotkeyManager& m) { m.addMediaKeyBinding(MediaKeyGesture::volumeUp); });
  tap(XF86XK_AudioRaiseVolume);
  EXPECT_EQ(waitEvents(1), (std::vector<std::string>{"media"}));
  tap(XK_z);
  const auto reached = witness.pressesUntil(xtest_.keycode(XK_z));
  EXPECT_EQ(std::count(reached.begin(), reached.end(), xtest_.keycode(XF86XK_AudioRaiseVolume)), 0);
}

}  // namespace
}  // namespace parlix
