// The X input thread: XInput2 raw events, core and per-device key grabs, key state and
// the pointer, all on one private connection read by one thread.
#include "Platform/Desktop/X11InputMonitor.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <type_traits>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "Platform/Desktop/X11Display.h"
#include "Platform/System/ProcessInfo.h"

namespace parlix::platform {

namespace {

// While the pointer moves its cached position is refreshed at most this often; a press
// reads it afresh when the pointer moved since the last refresh.
constexpr auto kPointerRefreshInterval = std::chrono::milliseconds(16);

struct CoreGrab {
  int id;
  KeyCode keycode;
  unsigned modifiers;
  bool isDown = false;
};

struct DeviceGrab {
  int id;
  int device;
  KeyCode keycode;
};

}  // namespace

struct X11InputMonitor::Impl {
  Handlers handlers;
  std::unique_ptr<X11Display> connection;
  Display* display = nullptr;
  Window root = 0;
  int xiOpcode = 0;
  unsigned numLockMask = Mod2Mask;
  int wakeFd = -1;
  bool callerReads = false;
  std::thread thread;
  std::thread::id threadId;
  std::atomic<bool> stopping{false};

  std::mutex mutex;
  std::deque<std::function<void()>> commands;  // guarded by mutex

  // Thread-only state.
  std::vector<CoreGrab> coreGrabs;
  std::vector<DeviceGrab> deviceGrabs;
  std::optional<Point> pointer;
  bool pointerMoved = true;
  std::chrono::steady_clock::time_point pointerReadAt;

  ~Impl() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // Runs `work` on the thread (inline when already there) and waits for its result.
  template <class F>
  auto call(F work) -> decltype(work()) {
    using R = decltype(work());
    if (callerReads) {
      assert(std::this_thread::get_id() == threadId && "a caller-read monitor is used on its owner's thread");
      if constexpr (std::is_void_v<R>) {
        work();
        noteQueuedEvents();
        return;
      } else {
        R result = work();
        noteQueuedEvents();
        return result;
      }
    }
    if (std::this_thread::get_id() == threadId) return work();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex);
      if (stopping) throw DesktopInputError("input monitor stopped");
      commands.push_back([task] { (*task)(); });
    }
    const uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
    return result.get();
  }

  void run() {
    const int xfd = ConnectionNumber(display);
    while (!stopping) {
      runCommands();
      while (XPending(display) > 0) handle();
      if (pointerMoved && std::chrono::steady_clock::now() - pointerReadAt >= kPointerRefreshInterval) {
        readPointer();
      }
      // A round trip (the pointer, a command's request) reads whatever events arrive
      // meanwhile into Xlib's queue, where poll() cannot see them.
      if (XQLength(display) > 0) continue;
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      const int timeout = pointerMoved ? static_cast<int>(kPointerRefreshInterval.count()) : -1;
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        uint64_t n;
        (void)!::read(wakeFd, &n, sizeof n);
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) break;
    }
    // Whatever is still queued is answered with an error rather than left waiting.
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      left.swap(commands);
    }
    for (auto& c : left) c();
  }

  void runCommands() {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(mutex);
        if (commands.empty()) return;
        next = std::move(commands.front());
        commands.pop_front();
      }
      next();
    }
  }

  // Reader::caller: everything that has arrived, including what round trips read into
  // Xlib's queue meanwhile.
  void dispatchPending() {
    dispatching = true;
    do {
      while (XPending(display) > 0) handle();
    } while (XQLength(display) > 0);
    dispatching = false;
  }
  void noteQueuedEvents() {
    if (!dispatching && XQLength(display) > 0 && handlers.onEventsQueued) handlers.onEventsQueued();
  }
  bool dispatching = false;

  void readPointer() {
    Window r, child;
    int rx, ry, wx, wy;
    unsigned mask;
    if (XQueryPointer(display, root, &r, &child, &rx, &ry, &wx, &wy, &mask)) pointer = Point{double(rx), double(ry)};
    pointerMoved = false;
    pointerReadAt = std::chrono::steady_clock::now();
  }

  std::optional<Point> currentPointer() {
    if (pointerMoved || !pointer) readPointer();
    return pointer;
  }

  unsigned long keysymOf(int keycode) { return XkbKeycodeToKeysym(display, KeyCode(keycode), 0, 0); }

  void handle() {
    XEvent event;
    XNextEvent(display, &event);
    const double uptime = ProcessInfo::uptimeSeconds();
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      return;
    }
    if (event.type == KeyPress || event.type == KeyRelease) {
      handleCoreKey(event.xkey, uptime);
      return;
    }
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != xiOpcode || !XGetEventData(display, cookie)) return;
    switch (cookie->evtype) {
      case XI_RawKeyPress:
      case XI_RawKeyRelease:
      case XI_RawButtonPress:
      case XI_RawButtonRelease: handleRaw(*static_cast<XIRawEvent*>(cookie->data), uptime); break;
      case XI_RawMotion: pointerMoved = true; break;
      case XI_KeyPress:
      case XI_KeyRelease: handleDeviceKey(*static_cast<XIDeviceEvent*>(cookie->data), uptime); break;
      case XI_HierarchyChanged: {
        const auto* h = static_cast<XIHierarchyEvent*>(cookie->data);
        if ((h->flags & (XISlaveAdded | XISlaveRemoved | XIDeviceEnabled | XIDeviceDisabled)) && handlers.onDevicesChanged) {
          handlers.onDevicesChanged();
        }
        break;
      }
      default: break;
    }
    XFreeEventData(display, cookie);
  }

  void handleRaw(const XIRawEvent& raw, double uptime) {
    if (!handlers.onRawEvent) return;
    RawInputEvent e;
    e.sourceDevice = raw.sourceid;
    e.serverTimeMs = raw.time;
    e.uptime = uptime;
    switch (raw.evtype) {
      case XI_RawKeyPress: e.kind = RawInputEvent::Kind::keyDown; break;
      case XI_RawKeyRelease: e.kind = RawInputEvent::Kind::keyUp; break;
      case XI_RawButtonPress: e.kind = RawInputEvent::Kind::buttonDown; break;
      default: e.kind = RawInputEvent::Kind::buttonUp; break;
    }
    const bool isKey = raw.evtype == XI_RawKeyPress || raw.evtype == XI_RawKeyRelease;
    if (isKey) {
      e.keycode = raw.detail;
      e.keysym = keysymOf(raw.detail);
      e.isRepeat = (raw.flags & XIKeyRepeat) != 0;
    } else {
      e.button = raw.detail;
    }
    if ((e.kind == RawInputEvent::Kind::keyDown && !e.isRepeat) || e.kind == RawInputEvent::Kind::buttonDown) {
      e.pointer = currentPointer();
    }
    handlers.onRawEvent(e);
  }

  void handleCoreKey(const XKeyEvent& key, double uptime) {
    const bool isDown = key.type == KeyPress;
    for (auto& g : coreGrabs) {
      if (g.keycode != key.keycode) continue;
      // A release carries whatever modifiers are still held (often none): match it by
      // its key alone.
      if (isDown && (key.state & ~(LockMask | numLockMask)) != g.modifiers) continue;
      if (!isDown && !g.isDown) continue;
      const bool isRepeat = isDown && g.isDown;
      g.isDown = isDown;
      if (handlers.onGrabbedKey) handlers.onGrabbedKey({g.id, isDown, isRepeat, 0, uptime});
      return;
    }
  }

  void handleDeviceKey(const XIDeviceEvent& key, double uptime) {
    for (const auto& g : deviceGrabs) {
      if (g.keycode != key.detail || (g.device != key.sourceid && g.device != key.deviceid)) continue;
      if (handlers.onGrabbedKey) {
        handlers.onGrabbedKey({g.id, key.evtype == XI_KeyPress, (key.flags & XIKeyRepeat) != 0, key.sourceid, uptime});
      }
      return;
    }
  }

  void removeGrab(int grabId) {
    for (auto it = coreGrabs.begin(); it != coreGrabs.end();) {
      if (it->id != grabId) {
        ++it;
        continue;
      }
      for (unsigned extra : lockVariants()) XUngrabKey(display, it->keycode, it->modifiers | extra, root);
      it = coreGrabs.erase(it);
    }
    for (auto it = deviceGrabs.begin(); it != deviceGrabs.end();) {
      if (it->id != grabId) {
        ++it;
        continue;
      }
      XIGrabModifiers any{static_cast<int>(XIAnyModifier), 0};
      XIUngrabKeycode(display, it->device, it->keycode, root, 1, &any);
      it = deviceGrabs.erase(it);
    }
    XFlush(display);
  }

  std::vector<unsigned> lockVariants() const { return {0u, LockMask, numLockMask, LockMask | numLockMask}; }
};

std::unique_ptr<X11InputMonitor> X11InputMonitor::open(Handlers handlers, Reader reader) {
  auto impl = std::make_unique<Impl>();
  impl->handlers = std::move(handlers);
  impl->connection = X11Display::open();
  if (!impl->connection) throw DesktopInputError("cannot open the X display");
  impl->display = impl->connection->get();
  Display* d = impl->display;
  int event = 0, error = 0;
  if (!XQueryExtension(d, "XInputExtension", &impl->xiOpcode, &event, &error)) {
    throw DesktopInputError("the X server has no XInput extension");
  }
  int major = 2, minor = 2;
  if (XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
    throw DesktopInputError("the X server lacks XInput 2.2");
  }
  impl->root = DefaultRootWindow(d);
  // Held keys then repeat as presses alone, without the made-up releases in between.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(d, True, &supported);

  if (XModifierKeymap* map = XGetModifierMapping(d)) {
    const KeyCode numLock = XKeysymToKeycode(d, XK_Num_Lock);
    for (int m = 0; m < 8 && numLock; ++m) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[m * map->max_keypermod + k] == numLock) impl->numLockMask = 1u << m;
      }
    }
    XFreeModifiermap(map);
  }

  unsigned char raw[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(raw, XI_RawKeyPress);
  XISetMask(raw, XI_RawKeyRelease);
  XISetMask(raw, XI_RawButtonPress);
  XISetMask(raw, XI_RawButtonRelease);
  XISetMask(raw, XI_RawMotion);
  unsigned char hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(hierarchy, XI_HierarchyChanged);
  XIEventMask masks[2] = {{XIAllMasterDevices, sizeof raw, raw}, {XIAllDevices, sizeof hierarchy, hierarchy}};
  XISelectEvents(d, impl->root, masks, 2);
  XSync(d, False);

  if (reader == Reader::caller) {
    impl->callerReads = true;
    impl->threadId = std::this_thread::get_id();
    return std::unique_ptr<X11InputMonitor>(new X11InputMonitor(std::move(impl)));
  }
  impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wakeFd < 0) throw DesktopInputError("eventfd failed");
  Impl* raw_impl = impl.get();
  std::promise<void> started;
  auto ready = started.get_future();
  impl->thread = std::thread([raw_impl, &started] {
    raw_impl->threadId = std::this_thread::get_id();
    started.set_value();
    raw_impl->run();
  });
  ready.wait();
  return std::unique_ptr<X11InputMonitor>(new X11InputMonitor(std::move(impl)));
}

X11InputMonitor::X11InputMonitor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11InputMonitor::~X11InputMonitor() {
  impl_->stopping = true;
  if (impl_->callerReads) return;
  const uint64_t one = 1;
  (void)!::write(impl_->wakeFd, &one, sizeof one);
  if (impl_->thread.joinable()) {
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      impl_->thread.detach();  // a handler dropped the last reference; the loop ends by itself
      return;
    }
    impl_->thread.join();
  }
}

GrabResult X11InputMonitor::grabKey(int grabId, unsigned long keysym, unsigned modifiers) {
  return impl_->call([this, grabId, keysym, modifiers] {
    Impl& m = *impl_;
    m.removeGrab(grabId);
    const KeyCode keycode = XKeysymToKeycode(m.display, keysym);
    if (!keycode) return GrabResult::unknownKey;
    const bool ok = m.connection->checked([&] {
      for (unsigned extra : m.lockVariants()) {
        XGrabKey(m.display, keycode, modifiers | extra, m.root, False, GrabModeAsync, GrabModeAsync);
      }
    });
    if (!ok) {
      // The server refuses a passive grab of a combination another client holds
      // (BadAccess); the variants that did go through are given back.
      m.connection->checked([&] {
        for (unsigned extra : m.lockVariants()) XUngrabKey(m.display, keycode, modifiers | extra, m.root);
      });
      return GrabResult::taken;
    }
    m.coreGrabs.push_back({grabId, keycode, modifiers});
    return GrabResult::grabbed;
  });
}

GrabResult X11InputMonitor::grabDeviceKey(int grabId, int deviceId, unsigned long keysym) {
  return impl_->call([this, grabId, deviceId, keysym] {
    Impl& m = *impl_;
    m.removeGrab(grabId);
    const KeyCode keycode = XKeysymToKeycode(m.display, keysym);
    if (!keycode) return GrabResult::unknownKey;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XISetMask(bits, XI_KeyRelease);
    XIEventMask mask{deviceId, sizeof bits, bits};
    XIGrabModifiers any{static_cast<int>(XIAnyModifier), 0};
    int failed = 0;
    const bool ok = m.connection->checked([&] {
      failed = XIGrabKeycode(m.display, deviceId, keycode, m.root, XIGrabModeAsync, XIGrabModeAsync, False, &mask, 1,
                             &any);
    });
    if (!ok || failed != 0 || any.status != Success) {
      if (ok) m.connection->checked([&] { XIUngrabKeycode(m.display, deviceId, keycode, m.root, 1, &any); });
      return GrabResult::taken;
    }
    m.deviceGrabs.push_back({grabId, deviceId, keycode});
    return GrabResult::grabbed;
  });
}

void X11InputMonitor::ungrab(int grabId) {
  impl_->call([this, grabId] { impl_->removeGrab(grabId); });
}

bool X11InputMonitor::isKeyDown(unsigned long keysym) {
  return impl_->call([this, keysym] {
    Display* d = impl_->display;
    char keys[32];
    XQueryKeymap(d, keys);
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    for (int kc = minCode; kc <= maxCode; ++kc) {
      if (!(keys[kc / 8] & (1 << (kc % 8)))) continue;
      if (XkbKeycodeToKeysym(d, KeyCode(kc), 0, 0) == keysym) return true;
    }
    return false;
  });
}

std::optional<Point> X11InputMonitor::pointerLocation() {
  return impl_->call([this] {
    impl_->readPointer();
    return impl_->pointer;
  });
}

std::vector<InputDeviceInfo> X11InputMonitor::devices() {
  return impl_->call([this] {
    Display* d = impl_->display;
    std::vector<InputDeviceInfo> out;
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &count);
    const Atom nodeAtom = XInternAtom(d, "Device Node", True);
    for (int i = 0; i < count; ++i) {
      InputDeviceInfo device{info[i].deviceid, info[i].name ? info[i].name : "", info[i].use == XISlaveKeyboard, {}};
      if (nodeAtom != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // The device may go away meanwhile; the error is then recorded, not fatal.
        impl_->connection->checked([&] {
          if (XIGetProperty(d, info[i].deviceid, nodeAtom, 0, 1024, False, XA_STRING, &type, &format, &items, &after,
                            &data) == Success &&
              type == XA_STRING && format == 8 && data) {
            device.node = std::string(reinterpret_cast<char*>(data), items);
          }
        });
        if (data) XFree(data);
      }
      out.push_back(std::move(device));
    }
    XIFreeDeviceInfo(info);
    return out;
  });
}

Size X11InputMonitor::rootSize() {
  return impl_->call([this] {
    Display* d = impl_->display;
    return Size{double(DisplayWidth(d, DefaultScreen(d))), double(DisplayHeight(d, DefaultScreen(d)))};
  });
}

void X11InputMonitor::sync() {
  impl_->call([this] { XSync(impl_->display, False); });
}

int X11InputMonitor::fileDescriptor() const { return ConnectionNumber(impl_->display); }

void X11InputMonitor::dispatch() { impl_->dispatchPending(); }

}  // namespace parlix::platform
