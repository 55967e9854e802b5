// The X11 session's global input, handed from the listener's thread to the main thread.
#include "Parlix/Input/X11DesktopInput.h"

#include <map>

#include <boost/asio/posix/stream_descriptor.hpp>

#include <fmt/format.h>

#include "Platform/Desktop/DisplayServer.h"
#include "Platform/Desktop/X11InputKeyTable.h"
#include "Shared/Foundation/AppLogger.h"

#include <X11/XF86keysym.h>

namespace parlix {

namespace {

using platform::RawInputEvent;
using platform::X11InputKeyTable;

constexpr int kSwallowGrabBase = 900'000;
constexpr int kGrabberStride = 1'000'000;

// The media key of a keysym: 0 volume up, 1 volume down, 16 play (headset remotes send
// play/pause, some the media key).
std::optional<int> mediaKeyCode(unsigned long keysym) {
  switch (keysym) {
    case XF86XK_AudioRaiseVolume: return 0;
    case XF86XK_AudioLowerVolume: return 1;
    case XF86XK_AudioPlay:
    case XF86XK_AudioPause:
    case XF86XK_AudioMedia: return 16;
    default: return std::nullopt;
  }
}

}  // namespace

struct X11DesktopInput::State : std::enable_shared_from_this<X11DesktopInput::State> {
  asio::any_io_executor main;
  std::unique_ptr<platform::X11InputMonitor> monitor;
  bool readsOnMain = false;  // the main thread reads the connection: no hand-over
  std::shared_ptr<void> watch;
  double rootHeight = 0;

  std::function<bool(const platform::InputDeviceInfo&)> isHeadsetDevice;

  // Listener thread only.
  std::map<int, uint32_t> heldModifiers;  // X keycode -> family flag
  // Raised whenever devices come or go: X reuses device ids, so a sender is the pair of
  // generation and id, and what was learnt of an old device never sticks to a new one.
  uint64_t deviceGeneration = 0;

  // Main thread only.
  Token nextToken = 0;
  std::map<Token, std::function<void(const ModifierChange&)>> modifierMonitors;
  std::map<Token, std::function<void(const MouseButtonChange&)>> mouseMonitors;
  std::map<Token, std::function<void(std::optional<uint16_t>)>> keyDownMonitors;
  std::map<int, KeyGrabbing*> grabbers;  // base id -> grabber
  int nextGrabberBase = kGrabberStride;
  std::function<void(const MediaKeyEvent&)> mediaHandler;
  std::set<int> swallowedKeys;
  std::vector<int> swallowGrabIds;

  platform::Point toYUp(platform::Point p) const { return {p.x, rootHeight - p.y}; }

  template <class F>
  void onMain(F work) {
    if (readsOnMain) {
      work(*this);
      return;
    }
    asio::post(main, [weak = weak_from_this(), work = std::move(work)]() mutable {
      if (auto self = weak.lock()) work(*self);
    });
  }

  // Listener thread.
  void raw(const RawInputEvent& e) {
    const platform::Point where = e.pointer ? toYUp(*e.pointer) : platform::Point{};
    if (e.kind == RawInputEvent::Kind::buttonDown || e.kind == RawInputEvent::Kind::buttonUp) {
      MouseButtonChange change{e.button, e.kind == RawInputEvent::Kind::buttonDown, e.uptime, where};
      onMain([change](State& s) {
        for (const auto& [t, h] : std::map(s.mouseMonitors)) {
          if (s.mouseMonitors.count(t)) h(change);
        }
      });
      return;
    }
    const bool isDown = e.kind == RawInputEvent::Kind::keyDown;
    const auto virtualKey = X11InputKeyTable::virtualKey(e.keysym);
    const uint32_t family = virtualKey ? X11InputKeyTable::familyFlag(*virtualKey) : 0;
    if (family != 0 && !e.isRepeat) {
      if (isDown) {
        heldModifiers[e.keycode] = family;
      } else {
        heldModifiers.erase(e.keycode);
      }
      uint32_t flags = 0;
      for (const auto& [code, f] : heldModifiers) flags |= f;
      ModifierChange change{*virtualKey, flags, double(e.serverTimeMs) / 1000.0, e.uptime, where};
      onMain([change](State& s) {
        for (const auto& [t, h] : std::map(s.modifierMonitors)) {
          if (s.modifierMonitors.count(t)) h(change);
        }
      });
    }
    if (isDown && !e.isRepeat) {
      onMain([virtualKey](State& s) {
        for (const auto& [t, h] : std::map(s.keyDownMonitors)) {
          if (s.keyDownMonitors.count(t)) h(virtualKey);
        }
      });
    }
    if (const auto media = mediaKeyCode(e.keysym)) {
      MediaKeyEvent event{*media, isDown, e.isRepeat, (deviceGeneration << 32) | uint32_t(e.sourceDevice)};
      onMain([event](State& s) {
        if (s.mediaHandler) s.mediaHandler(event);
      });
    }
  }

  // Listener thread.
  void devicesChanged() {
    ++deviceGeneration;
    // A headset plugged in while volume buttons are taken gets its grabs too.
    onMain([](State& s) {
      if (s.mediaHandler) s.applySwallowing();
    });
  }

  // Main thread.
  bool applySwallowing() {
    for (int id : swallowGrabIds) monitor->ungrab(id);
    swallowGrabIds.clear();
    if (swallowedKeys.empty()) return true;
    bool all = true;
    int next = kSwallowGrabBase;
    for (const auto& device : monitor->devices()) {
      if (!device.isKeyboard || !isHeadsetDevice(device)) continue;
      for (int key : swallowedKeys) {
        const unsigned long keysym = key == 0 ? XF86XK_AudioRaiseVolume : XF86XK_AudioLowerVolume;
        const int id = next++;
        if (monitor->grabDeviceKey(id, device.id, keysym) == platform::GrabResult::grabbed) {
          swallowGrabIds.push_back(id);
        } else {
          all = false;
        }
      }
    }
    return all;
  }

  // Listener thread.
  void grabbed(const platform::GrabbedKeyEvent& e) {
    onMain([e](State& s) {
      const int base = e.grabId / kGrabberStride * kGrabberStride;
      const auto it = s.grabbers.find(base);
      if (it != s.grabbers.end() && it->second->onKey) it->second->onKey(e.grabId - base, e.isDown, e.uptime);
    });
  }
};

namespace {

class X11KeyGrabber final : public KeyGrabbing {
 public:
  X11KeyGrabber(std::shared_ptr<X11DesktopInput::State> state, int base) : state_(std::move(state)), base_(base) {
    state_->grabbers[base_] = this;
  }
  ~X11KeyGrabber() override {
    for (int id : std::set(ids_)) ungrab(id);
    state_->grabbers.erase(base_);
  }

  Result grab(int id, const Shortcut& shortcut) override {
    const auto keysyms = X11InputKeyTable::keysyms(shortcut.keyCode);
    if (keysyms.empty()) return Result::unsupported;
    const unsigned mask = X11InputKeyTable::xModifierMask(shortcut.modifierFlags);
    switch (state_->monitor->grabKey(base_ + id, keysyms.front(), mask)) {
      case platform::GrabResult::grabbed: ids_.insert(id); return Result::grabbed;
      case platform::GrabResult::taken: return Result::taken;
      case platform::GrabResult::unknownKey: return Result::unsupported;
    }
    return Result::unsupported;
  }
  void ungrab(int id) override {
    if (!ids_.erase(id)) return;
    state_->monitor->ungrab(base_ + id);
  }

 private:
  std::shared_ptr<X11DesktopInput::State> state_;
  int base_;
  std::set<int> ids_;
};

}  // namespace

std::unique_ptr<X11DesktopInput> X11DesktopInput::open(asio::any_io_executor mainExecutor, Options options,
                                                       std::string* whyNot) {
  if (platform::DisplayServerInfo::current() == platform::DisplayServer::wayland) {
    if (whyNot) *whyNot = "Wayland session: the keys of other applications cannot be seen";
    return nullptr;
  }
  auto state = std::make_shared<State>();
  state->main = std::move(mainExecutor);
  state->readsOnMain = static_cast<bool>(options.watchReadable);
  std::weak_ptr<State> weak = state;
  try {
    state->monitor = platform::X11InputMonitor::open(
        {[weak](const RawInputEvent& e) {
           if (auto s = weak.lock()) s->raw(e);
         },
         [weak](const platform::GrabbedKeyEvent& e) {
           if (auto s = weak.lock()) s->grabbed(e);
         },
         [weak] {
           if (auto s = weak.lock()) s->devicesChanged();
         },
         [weak] {
           // Events that a round trip read ahead: handled once the current work is done.
           auto s = weak.lock();
           if (!s) return;
           asio::post(s->main, [weak] {
             if (auto self = weak.lock()) self->monitor->dispatch();
           });
         }},
        state->readsOnMain ? platform::X11InputMonitor::Reader::caller : platform::X11InputMonitor::Reader::ownThread);
  } catch (const std::exception& e) {
    if (whyNot) *whyNot = e.what();
    return nullptr;
  }
  state->rootHeight = state->monitor->rootSize().height;
  if (state->readsOnMain) {
    state->watch = options.watchReadable(state->monitor->fileDescriptor(), [weak] {
      if (auto s = weak.lock()) s->monitor->dispatch();
    });
    state->monitor->dispatch();  // whatever arrived while it was set up
  }
  return std::unique_ptr<X11DesktopInput>(new X11DesktopInput(std::move(state), std::move(options)));
}

X11DesktopInput::X11DesktopInput(std::shared_ptr<State> state, Options options) : state_(std::move(state)) {
  state_->isHeadsetDevice = std::move(options.isHeadsetDevice);
  if (!state_->isHeadsetDevice) {
    state_->isHeadsetDevice = [classifier = platform::HeadsetDeviceClassifier()](const platform::InputDeviceInfo& d) {
      return d.node && classifier.isHeadset(*d.node);
    };
  }
}

X11DesktopInput::~X11DesktopInput() {
  // The listener stops first, so no event is handed over while the rest goes away.
  state_->watch.reset();
  state_->monitor.reset();
}

namespace {

// Waits for the descriptor to become readable, again and again, until it is dropped.
struct IoContextWatch {
  IoContextWatch(asio::io_context& io, int fd, std::function<void()> handler)
      : descriptor(io, fd), onReadable(std::move(handler)) {}
  ~IoContextWatch() {
    *alive = false;
    boost::system::error_code ignored;
    descriptor.cancel(ignored);
    descriptor.release();  // the X connection's descriptor: never closed here
  }
  void arm() {
    descriptor.async_wait(asio::posix::stream_descriptor::wait_read, [this, alive = alive](const boost::system::error_code& ec) {
      if (ec || !*alive) return;
      onReadable();
      if (*alive) arm();
    });
  }
  asio::posix::stream_descriptor descriptor;
  std::function<void()> onReadable;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace

X11DesktopInput::FileWatch X11DesktopInput::ioContextWatch(asio::io_context& io) {
  return [&io](int fd, std::function<void()> onReadable) -> std::shared_ptr<void> {
    auto watch = std::make_shared<IoContextWatch>(io, fd, std::move(onReadable));
    watch->arm();
    return watch;
  };
}

platform::X11InputMonitor& X11DesktopInput::monitor() { return *state_->monitor; }

std::unique_ptr<KeyGrabbing> X11DesktopInput::makeKeyGrabber() {
  const int base = state_->nextGrabberBase;
  state_->nextGrabberBase += kGrabberStride;
  return std::make_unique<X11KeyGrabber>(state_, base);
}

GlobalInputSource::Token X11DesktopInput::addModifierMonitor(std::function<void(const ModifierChange&)> handler) {
  state_->modifierMonitors.emplace(++state_->nextToken, std::move(handler));
  return state_->nextToken;
}

GlobalInputSource::Token X11DesktopInput::addMouseButtonMonitor(std::function<void(const MouseButtonChange&)> handler) {
  state_->mouseMonitors.emplace(++state_->nextToken, std::move(handler));
  return state_->nextToken;
}

GlobalInputSource::Token X11DesktopInput::addKeyDownMonitor(std::function<void(std::optional<uint16_t>)> handler) {
  state_->keyDownMonitors.emplace(++state_->nextToken, std::move(handler));
  return state_->nextToken;
}

void X11DesktopInput::removeMonitor(Token token) {
  state_->modifierMonitors.erase(token);
  state_->mouseMonitors.erase(token);
  state_->keyDownMonitors.erase(token);
}

std::optional<bool> X11DesktopInput::isKeyDown(uint16_t virtualKey) {
  const auto keysyms = X11InputKeyTable::keysyms(virtualKey);
  if (keysyms.empty()) return std::nullopt;
  for (auto keysym : keysyms) {
    if (state_->monitor->isKeyDown(keysym)) return true;
  }
  return false;
}

platform::Point X11DesktopInput::mouseLocation() {
  const auto p = state_->monitor->pointerLocation();
  return p ? state_->toYUp(*p) : platform::Point{};
}

MediaKeyTap::StartResult X11DesktopInput::start(std::function<void(const MediaKeyEvent&)> handler) {
  state_->mediaHandler = std::move(handler);
  return StartResult::active;
}

void X11DesktopInput::stop() {
  state_->mediaHandler = nullptr;
  state_->swallowedKeys.clear();
  state_->applySwallowing();
}

bool X11DesktopInput::swallowHeadsetKeys(const std::set<int>& keyCodes) {
  state_->swallowedKeys = keyCodes;
  return state_->applySwallowing();
}

bool X11DesktopInput::isHeadsetSender(uint64_t sender) {
  const int id = static_cast<int>(sender & 0xffffffffu);
  for (const auto& device : state_->monitor->devices()) {
    if (device.id == id) return state_->isHeadsetDevice(device);
  }
  return false;
}

}  // namespace parlix
