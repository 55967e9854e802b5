// bench_hotkey: from an XTest press of Right Alt to the hotkey manager's start callback
// on the Qt main loop, beside bare XInput2 listeners that receive the same presses in
// the same run. Needs an X display: scripts/desktop-session build/bench/bench_hotkey
//
// The X server hands an event to its listening clients one after the other, in the order
// they connected, and each later client hears it tens of microseconds later. So there
// are two bare listeners, one connected before the app's listener and one after it: their
// mean stands for a bare listener in the app's own place in that order. The app reads its
// X connection on the main thread, as here.
#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Parlix/App/QtFileWatch.h"
#include "Parlix/App/QtMainContext.h"
#include "Parlix/Input/HotkeyManager.h"
#include "Parlix/Input/X11DesktopInput.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/System/ProcessInfo.h"
#include "Shared/Foundation/MainActor.h"

// Last: Xlib's macros break headers included after it.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

namespace {

using parlix::platform::ProcessInfo;
constexpr int kPresses = 200;

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

// Receipt times of raw key presses on a connection and thread of its own: the least any
// X client can do to hear a key.
class BareListener {
 public:
  BareListener() : display_(XOpenDisplay(nullptr)) {
    int event = 0, error = 0;
    XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error);
    int major = 2, minor = 2;
    XIQueryVersion(display_, &major, &minor);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~BareListener() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }
  std::optional<double> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(2), [&] { return times_.size() >= count; })) return std::nullopt;
    return times_[count - 1];
  }

 private:
  void run() {
    const int fd = ConnectionNumber(display_);
    while (!stop_) {
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        const double t = ProcessInfo::uptimeSeconds();
        if (e.xcookie.type == GenericEvent && e.xcookie.extension == opcode_ && XGetEventData(display_, &e.xcookie)) {
          if (e.xcookie.evtype == XI_RawKeyPress) {
            std::lock_guard lock(mutex_);
            times_.push_back(t);
            changed_.notify_all();
          }
          XFreeEventData(display_, &e.xcookie);
        }
      }
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 50);
    }
  }
  Display* display_;
  int opcode_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<double> times_;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace parlix;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_hotkey needs an X display (scripts/desktop-session build/bench/bench_hotkey)\n");
    return 2;
  }
  std::printf("loadavg before: %s\n", loadAverage().c_str());
  QCoreApplication app(argc, argv);
  QtMainContext context;
  MainActor::install(context.get_executor());

  BareListener bareBefore;
  // The app's path: the listener thread, the hand-over to the Qt main loop, the manager.
  platform::UserDefaults defaults("com.tovan.parlix.bench.hotkey", std::filesystem::temp_directory_path() / "parlix-bench-hotkey");
  defaults.set("pressMode", "toggle");
  defaults.remove("hotkeyBindings");
  AsioMainScheduler scheduler(MainActor::executor());
  // As the app does: the main thread reads the X connection itself.
  auto input = X11DesktopInput::open(MainActor::executor(), {{}, watchReadableOnQtLoop});
  if (!input) {
    std::fprintf(stderr, "no X11 input\n");
    return 1;
  }
  auto grabber = input->makeKeyGrabber();
  GlobalShortcutRegistrar registrar(defaults, grabber.get());
  auto manager = HotkeyManager::create({scheduler, defaults, registrar, *input, *input});
  std::mutex mutex;
  std::condition_variable triggered;
  std::vector<double> callbacks, received;
  manager->onHotkeyTriggered = [&](double uptime, platform::Point) {
    const double t = ProcessInfo::uptimeSeconds();
    std::lock_guard lock(mutex);
    callbacks.push_back(t);
    received.push_back(uptime);
    triggered.notify_all();
  };

  BareListener bareAfter;

  std::vector<double> hotkeyMs, rawMs, rawBeforeMs, rawAfterMs, listenerMs, handoverMs;
  int failures = 0;
  std::thread driver([&] {
    // Let the manager install its listening (100 ms after it was made).
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Display* x = XOpenDisplay(nullptr);
    const KeyCode alt = XKeysymToKeycode(x, XK_Alt_R);
    for (int i = 1; i <= kPresses; ++i) {
      const double sent = ProcessInfo::uptimeSeconds();
      XTestFakeKeyEvent(x, alt, True, CurrentTime);
      XFlush(x);
      const auto before = bareBefore.waitFor(i);
      const auto after = bareAfter.waitFor(i);
      const auto raw = before && after ? std::optional<double>((*before + *after) / 2) : std::nullopt;
      std::optional<double> callback, receipt;
      {
        std::unique_lock lock(mutex);
        if (triggered.wait_for(lock, std::chrono::seconds(2), [&] { return callbacks.size() >= std::size_t(i); })) {
          callback = callbacks[i - 1];
          receipt = received[i - 1];
        }
      }
      if (raw && callback) {
        rawMs.push_back((*raw - sent) * 1000);
        rawBeforeMs.push_back((*before - sent) * 1000);
        rawAfterMs.push_back((*after - sent) * 1000);
        hotkeyMs.push_back((*callback - sent) * 1000);
        listenerMs.push_back((*receipt - sent) * 1000);
        handoverMs.push_back((*callback - *receipt) * 1000);
      } else {
        std::fprintf(stderr, "press %d lost: raw %s, callback %s\n", i, raw ? "yes" : "no", callback ? "yes" : "no");
        ++failures;
        // Realign the counts on what did arrive.
        std::lock_guard lock(mutex);
        while (callbacks.size() < std::size_t(i)) {
          callbacks.push_back(0);
          received.push_back(0);
        }
      }
      // Key events closer than 5 ms count as one; a hand never presses that fast.
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      XTestFakeKeyEvent(x, alt, False, CurrentTime);
      XFlush(x);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (failures > 5) break;
    }
    XCloseDisplay(x);
    QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  });
  QCoreApplication::exec();
  driver.join();
  manager.reset();
  context.stop();

  if (hotkeyMs.empty()) {
    std::fprintf(stderr, "no press reached the callback\n");
    return 1;
  }
  std::printf("presses: %zu (lost: %d)\n", hotkeyMs.size(), failures);
  std::printf("raw_xi2_connected_before_p50_ms: %.3f\n", percentile(rawBeforeMs, 0.5));
  std::printf("raw_xi2_connected_after_p50_ms: %.3f\n", percentile(rawAfterMs, 0.5));
  std::printf("raw_xi2_p90_ms: %.3f\n", percentile(rawMs, 0.9));
  std::printf("hotkey_p90_ms: %.3f\n", percentile(hotkeyMs, 0.9));
  std::printf("listener_receipt_p50_ms: %.3f\n", percentile(listenerMs, 0.5));
  std::printf("receipt_to_callback_p50_ms: %.3f\n", percentile(handoverMs, 0.5));
  std::printf("loadavg after: %s\n", loadAverage().c_str());
  const double hotkey = percentile(hotkeyMs, 0.5), raw = percentile(rawMs, 0.5);
  std::printf("raw_xi2_p50_ms: %.3f\n", raw);
  std::printf("hotkey_p50_ms: %.3f\n", hotkey);
  std::printf("hotkey_ratio_vs_raw_xi2: %.2f x\n", hotkey / raw);
  return failures > 5 ? 1 : 0;
}
