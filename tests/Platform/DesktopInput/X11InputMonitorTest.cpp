// Global input against the session's X server: XTest presses arrive as raw events with
// the pointer, grabs take their key away from the focused window and report a key that
// another client holds, per-device grabs touch only that device, and the key state
// follows the keyboard.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Desktop/X11InputMonitor.h"
#include "tests/Support/X11TestInput.h"

#include <X11/XF86keysym.h>
#include <X11/extensions/XInput2.h>

namespace parlix::platform {
namespace {

using namespace std::chrono_literals;
using test::WitnessWindow;
using test::XTestDriver;

// Collects what the monitor reports, for the test thread to wait on.
class Recorder {
 public:
  X11InputMonitor::Handlers handlers() {
    return {[this](const RawInputEvent& e) { push(raw_, e); }, [this](const GrabbedKeyEvent& e) { push(grabbed_, e); },
            [this] {
              std::lock_guard lock(mutex_);
              ++deviceChanges_;
              changed_.notify_all();
            },
            {}};
  }
  // The first raw event after `from` that matches, waiting up to 5 s.
  template <class P>
  std::optional<RawInputEvent> raw(P match) { return waitFor(raw_, match); }
  template <class P>
  std::optional<GrabbedKeyEvent> grabbed(P match) { return waitFor(grabbed_, match); }
  bool waitDeviceChange() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return deviceChanges_ > 0; });
  }
  std::size_t grabbedCount() {
    std::lock_guard lock(mutex_);
    return grabbed_.size();
  }
  bool waitGrabbedCount(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return grabbed_.size() >= n; });
  }

 private:
  template <class T>
  void push(std::vector<T>& list, const T& e) {
    std::lock_guard lock(mutex_);
    list.push_back(e);
    changed_.notify_all();
  }
  template <class T, class P>
  std::optional<T> waitFor(std::vector<T>& list, P match) {
    std::unique_lock lock(mutex_);
    std::optional<T> found;
    changed_.wait_for(lock, 5s, [&] {
      for (const auto& e : list) {
        if (match(e)) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RawInputEvent> raw_;
  std::vector<GrabbedKeyEvent> grabbed_;
  int deviceChanges_ = 0;
};

TEST(X11InputMonitorTest, ReportsRawKeysAndButtonsWithThePointerOnPresses) {
  Recorder recorder;
  auto monitor = X11InputMonitor::open(recorder.handlers());
  XTestDriver xtest;
  xtest.moveTo(321, 123);
  monitor->sync();
  xtest.key(XK_Alt_R, true);
  const auto down = recorder.raw([](const RawInputEvent& e) { return e.kind == RawInputEvent::Kind::keyDown; });
  ASSERT_TRUE(down);
  EXPECT_EQ(down->keysym, unsigned(XK_Alt_R));
  EXPECT_EQ(down->keycode, xtest.keycode(XK_Alt_R));
  ASSERT_TRUE(down->pointer);
  EXPECT_EQ(*down->pointer, (Point{321, 123}));
  EXPECT_GT(down->uptime, 0);
  EXPECT_TRUE(monitor->isKeyDown(XK_Alt_R));

  xtest.key(XK_Alt_R, false);
  const auto up = recorder.raw([](const RawInputEvent& e) { return e.kind == RawInputEvent::Kind::keyUp; });
  ASSERT_TRUE(up);
  EXPECT_FALSE(up->pointer);
  EXPECT_FALSE(monitor->isKeyDown(XK_Alt_R));

  // The pointer moved since the last press: the next press reads it afresh.
  xtest.moveTo(40, 50);
  xtest.button(2, true);
  xtest.button(2, false);
  const auto middle = recorder.raw([](const RawInputEvent& e) { return e.kind == RawInputEvent::Kind::buttonDown; });
  ASSERT_TRUE(middle);
  EXPECT_EQ(middle->button, 2);
  EXPECT_EQ(middle->pointer, (Point{40, 50}));
  EXPECT_TRUE(recorder.raw([](const RawInputEvent& e) { return e.kind == RawInputEvent::Kind::buttonUp; }));
}

TEST(X11InputMonitorTest, GrabTakesItsCombinationWhateverTheLockKeysAndIsReleasedByUngrab) {
  Recorder recorder;
  auto monitor = X11InputMonitor::open(recorder.handlers());
  WitnessWindow witness;
  XTestDriver xtest;
  ASSERT_EQ(monitor->grabKey(7, XK_space, ControlMask | Mod1Mask), GrabResult::grabbed);

  xtest.chord({XK_Control_L, XK_Alt_L}, XK_space);
  // With Num Lock on the server adds its modifier; the grab covers that state too.
  xtest.key(XK_Num_Lock, true);
  xtest.key(XK_Num_Lock, false);
  xtest.chord({XK_Control_L, XK_Alt_L}, XK_space);
  xtest.key(XK_Num_Lock, true);
  xtest.key(XK_Num_Lock, false);
  xtest.key(XK_z, true);
  xtest.key(XK_z, false);
  auto reached = witness.pressesUntil(xtest.keycode(XK_z));
  EXPECT_EQ(std::count(reached.begin(), reached.end(), xtest.keycode(XK_space)), 0);
  ASSERT_TRUE(recorder.grabbed([](const GrabbedKeyEvent& e) { return !e.isDown; }));
  EXPECT_TRUE(recorder.waitGrabbedCount(4));  // two presses and their releases

  monitor->ungrab(7);
  monitor->sync();
  xtest.chord({XK_Control_L, XK_Alt_L}, XK_space);
  xtest.key(XK_z, true);
  xtest.key(XK_z, false);
  reached = witness.pressesUntil(xtest.keycode(XK_z));
  EXPECT_EQ(std::count(reached.begin(), reached.end(), xtest.keycode(XK_space)), 1);
}

TEST(X11InputMonitorTest, ReportsACombinationAnotherClientHolds) {
  Recorder first, second;
  auto holder = X11InputMonitor::open(first.handlers());
  auto other = X11InputMonitor::open(second.handlers());
  ASSERT_EQ(holder->grabKey(1, XK_F5, ShiftMask), GrabResult::grabbed);
  EXPECT_EQ(other->grabKey(1, XK_F5, ShiftMask), GrabResult::taken);
  // Other modifiers of the same key are still free.
  EXPECT_EQ(other->grabKey(2, XK_F5, ControlMask), GrabResult::grabbed);
  EXPECT_EQ(other->grabKey(3, 0x1234567, 0), GrabResult::unknownKey);
}

TEST(X11InputMonitorTest, DeviceGrabTakesOnlyThatDevicesKey) {
  Recorder recorder;
  auto monitor = X11InputMonitor::open(recorder.handlers());
  WitnessWindow witness;
  XTestDriver xtest;
  // XTest presses come from the XTEST slave keyboard; the session's own keyboard device
  // is another one.
  std::optional<InputDeviceInfo> xtestKeyboard, otherKeyboard;
  for (const auto& d : monitor->devices()) {
    if (!d.isKeyboard) continue;
    (d.name.find("XTEST") != std::string::npos ? xtestKeyboard : otherKeyboard) = d;
  }
  ASSERT_TRUE(xtestKeyboard && otherKeyboard);

  ASSERT_EQ(monitor->grabDeviceKey(5, otherKeyboard->id, XF86XK_AudioRaiseVolume), GrabResult::grabbed);
  xtest.key(XF86XK_AudioRaiseVolume, true);
  xtest.key(XF86XK_AudioRaiseVolume, false);
  xtest.key(XK_z, true);
  xtest.key(XK_z, false);
  auto reached = witness.pressesUntil(xtest.keycode(XK_z));
  EXPECT_EQ(std::count(reached.begin(), reached.end(), xtest.keycode(XF86XK_AudioRaiseVolume)), 1);
  EXPECT_EQ(recorder.grabbedCount(), 0u);

  ASSERT_EQ(monitor->grabDeviceKey(6, xtestKeyboard->id, XF86XK_AudioRaiseVolume), GrabResult::grabbed);
  xtest.key(XF86XK_AudioRaiseVolume, true);
  xtest.key(XF86XK_AudioRaiseVolume, false);
  xtest.key(XK_z, true);
  xtest.key(XK_z, false);
  reached = witness.pressesUntil(xtest.keycode(XK_z));
  EXPECT_EQ(std::count(reached.begin(), reached.end(), xtest.keycode(XF86XK_AudioRaiseVolume)), 0);
  const auto grabbed = recorder.grabbed([](const GrabbedKeyEvent& e) { return e.grabId == 6 && e.isDown; });
  ASSERT_TRUE(grabbed);
  EXPECT_EQ(grabbed->sourceDevice, xtestKeyboard->id);
  // The raw listener still sees the grabbed key, with the device that sent it.
  const auto raw = recorder.raw([&](const RawInputEvent& e) { return e.keysym == XF86XK_AudioRaiseVolume; });
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->sourceDevice, xtestKeyboard->id);
}

TEST(X11InputMonitorTest, CallerCanReadTheConnectionOnItsOwnThread) {
  std::vector<RawInputEvent> seen;
  bool queued = false;
  auto monitor = X11InputMonitor::open({[&](const RawInputEvent& e) { seen.push_back(e); }, {}, {}, [&] { queued = true; }},
                                       X11InputMonitor::Reader::caller);
  XTestDriver xtest;
  xtest.key(XK_Alt_R, true);
  xtest.key(XK_Alt_R, false);
  // A round trip of the caller's own reads the press ahead: it says so.
  EXPECT_FALSE(monitor->isKeyDown(XK_Alt_R));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (seen.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{monitor->fileDescriptor(), POLLIN, 0};
    if (!queued) ::poll(&p, 1, 100);
    queued = false;
    monitor->dispatch();
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, RawInputEvent::Kind::keyDown);
  EXPECT_EQ(seen[1].kind, RawInputEvent::Kind::keyUp);
}

TEST(X11InputMonitorTest, ReportsDevicesComingAndGoing) {
  Recorder recorder;
  auto monitor = X11InputMonitor::open(recorder.handlers());
  XTestDriver xtest;
  XIAddMasterInfo add{XIAddMaster, const_cast<char*>("parlix-test"), True, True};
  XIChangeHierarchy(xtest.display(), reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
  XSync(xtest.display(), False);
  EXPECT_TRUE(recorder.waitDeviceChange());
}

}  // namespace
}  // namespace parlix::platform
