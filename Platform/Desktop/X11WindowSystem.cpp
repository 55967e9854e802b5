// EWMH, RandR and XKB behind the window-system interface.
#include "Platform/Desktop/X11WindowSystem.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <sstream>

#include "Platform/Desktop/X11Display.h"

namespace parlix::platform {

namespace {

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ',')) out.push_back(item);
  return out;
}

class X11WindowSystem final : public WindowSystem {
 public:
  explicit X11WindowSystem(std::unique_ptr<X11Display> x) : x_(std::move(x)) {}

  std::optional<WindowInfo> activeWindow() override {
    std::lock_guard lock(mutex_);
    x_->discardEvents();
    auto window = x_->windowProperty(x_->root(), "_NET_ACTIVE_WINDOW");
    if (!window) return std::nullopt;
    return describe(*window);
  }

  std::optional<WindowInfo> windowOfProcess(int32_t pid) override {
    std::lock_guard lock(mutex_);
    auto clients = x_->cardinals(x_->root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (!clients) clients = x_->cardinals(x_->root(), "_NET_CLIENT_LIST", XA_WINDOW);
    if (!clients) return std::nullopt;
    // Stacking order runs bottom to top: the last match is the topmost.
    for (auto it = clients->rbegin(); it != clients->rend(); ++it) {
      auto pids = x_->cardinals(*it, "_NET_WM_PID", XA_CARDINAL);
      if (pids && !pids->empty() && static_cast<int32_t>(pids->front()) == pid) return describe(*it);
    }
    return std::nullopt;
  }

  bool activate(uint64_t window) override {
    std::lock_guard lock(mutex_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x_->atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    // Source 2 (a pager): window managers honour it even against focus-stealing rules,
    // which is right here since the user asked for the text to go there.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    return x_->checked([&] {
      XSendEvent(x_->get(), x_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    });
  }

  std::optional<Rect> frame(uint64_t window) override {
    std::lock_guard lock(mutex_);
    return frameLocked(window);
  }

  std::vector<Screen> screens() override {
    std::lock_guard lock(mutex_);
    std::vector<Screen> out;
    int count = 0;
    XRRMonitorInfo* monitors = nullptr;
    int eventBase = 0;
    int errorBase = 0;
    if (XRRQueryExtension(x_->get(), &eventBase, &errorBase)) monitors = XRRGetMonitors(x_->get(), x_->root(), True, &count);
    const std::optional<Rect> workArea = currentWorkArea();
    for (int i = 0; i < count; ++i) {
      char* name = XGetAtomName(x_->get(), monitors[i].name);
      Screen screen;
      screen.name = name != nullptr ? name : "screen-" + std::to_string(i);
      if (name != nullptr) XFree(name);
      screen.frame = {double(monitors[i].x), double(monitors[i].y), double(monitors[i].width), double(monitors[i].height)};
      screen.visibleFrame = visiblePart(screen.frame, workArea);
      out.push_back(std::move(screen));
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    if (out.empty()) {
      XWindowAttributes attributes{};
      XGetWindowAttributes(x_->get(), x_->root(), &attributes);
      Screen screen{"screen", {0, 0, double(attributes.width), double(attributes.height)}, {}};
      screen.visibleFrame = visiblePart(screen.frame, workArea);
      out.push_back(std::move(screen));
    }
    return out;
  }

  std::optional<Point> pointerLocation() override {
    std::lock_guard lock(mutex_);
    Window rootReturn = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(x_->get(), x_->root(), &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask)) return std::nullopt;
    return Point{double(rootX), double(rootY)};
  }

  InputSource inputSource() override {
    std::lock_guard lock(mutex_);
    InputSource source;
    XkbStateRec state{};
    if (XkbGetState(x_->get(), XkbUseCoreKbd, &state) != Success) return source;
    const int group = state.group;
    if (auto rules = x_->bytes(x_->root(), "_XKB_RULES_NAMES", XA_STRING)) {
      // Five NUL-separated fields: rules, model, layouts, variants, options.
      std::vector<std::string> fields;
      std::string field;
      for (char c : *rules) {
        if (c == '\0') {
          fields.push_back(field);
          field.clear();
        } else {
          field += c;
        }
      }
      fields.push_back(field);
      if (fields.size() >= 3) {
        const auto layouts = splitList(fields[2]);
        const auto variants = fields.size() >= 4 ? splitList(fields[3]) : std::vector<std::string>{};
        if (group < static_cast<int>(layouts.size())) {
          std::string id = layouts[group];
          if (group < static_cast<int>(variants.size()) && !variants[group].empty()) id += "(" + variants[group] + ")";
          source.identifier = id;
        }
      }
    }
    if (XkbDescPtr desc = XkbAllocKeyboard()) {
      if (XkbGetNames(x_->get(), XkbGroupNamesMask, desc) == Success && desc->names != nullptr &&
          desc->names->groups[group] != None) {
        char* name = XGetAtomName(x_->get(), desc->names->groups[group]);
        if (name != nullptr) {
          source.name = name;
          XFree(name);
        }
      }
      XkbFreeKeyboard(desc, 0, True);
    }
    // Read the key map afresh: Xlib's copy changes only when this connection reads the
    // mapping events, which it does not.
    bool ascii = false;
    if (XkbDescPtr desc = XkbGetMap(x_->get(), XkbAllClientInfoMask, XkbUseCoreKbd)) {
      for (int keycode = desc->min_key_code; keycode <= desc->max_key_code && !ascii; ++keycode) {
        unsigned int consumed = 0;
        KeySym keysym = NoSymbol;
        ascii = XkbTranslateKeyCode(desc, static_cast<KeyCode>(keycode), XkbBuildCoreState(0, group), &consumed, &keysym) &&
                keysym == XK_a;
      }
      XkbFreeKeyboard(desc, 0, True);
    }
    source.asciiCapable = ascii;
    return source;
  }

  bool roundTrip(uint64_t window, std::chrono::milliseconds limit) override {
    std::lock_guard lock(mutex_);
    if (!supportsPing(window)) return false;
    Display* d = x_->get();
    const long stamp = ++pingStamp_;
    // GTK answers to clients selecting SubstructureNotify on the root, Qt to StructureNotify.
    XSelectInput(d, x_->root(), SubstructureNotifyMask | StructureNotifyMask);
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = window;
    ping.xclient.message_type = x_->atom("WM_PROTOCOLS");
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(x_->atom("_NET_WM_PING"));
    ping.xclient.data.l[1] = stamp;
    ping.xclient.data.l[2] = static_cast<long>(window);
    const bool sent = x_->checked([&] { XSendEvent(d, window, False, NoEventMask, &ping); });
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (sent && !answered) {
      while (!answered && XPending(d) > 0) {
        XEvent event{};
        XNextEvent(d, &event);
        answered = event.type == ClientMessage && event.xclient.message_type == x_->atom("WM_PROTOCOLS") &&
                   event.xclient.data.l[0] == static_cast<long>(x_->atom("_NET_WM_PING")) && event.xclient.data.l[1] == stamp;
      }
      if (answered) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
    XSelectInput(d, x_->root(), NoEventMask);
    // Drop what the selection brought in meanwhile.
    while (XPending(d) > 0) {
      XEvent event{};
      XNextEvent(d, &event);
    }
    return answered;
  }

 private:
  WindowInfo describe(Window window) {
    WindowInfo info;
    info.window = window;
    if (auto pids = x_->cardinals(window, "_NET_WM_PID", XA_CARDINAL); pids && !pids->empty()) {
      info.pid = static_cast<int32_t>(pids->front());
    }
    XClassHint hint{};
    bool hasClass = false;
    x_->checked([&] { hasClass = XGetClassHint(x_->get(), window, &hint) != 0; });
    if (hasClass) {
      if (hint.res_class != nullptr && *hint.res_class != '\0') info.appName = hint.res_class;
      if (auto id = x_->utf8String(window, "_GTK_APPLICATION_ID"); id && !id->empty()) {
        info.appId = *id;
      } else if (auto file = x_->utf8String(window, "_KDE_NET_WM_DESKTOP_FILE"); file && !file->empty()) {
        info.appId = *file;
      } else if (info.appName) {
        info.appId = info.appName;
      } else if (hint.res_name != nullptr && *hint.res_name != '\0') {
        info.appId = std::string(hint.res_name);
      }
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
    }
    if (auto title = x_->utf8String(window, "_NET_WM_NAME")) {
      info.title = *title;
    } else if (auto plain = x_->bytes(window, "WM_NAME", XA_STRING)) {
      info.title = *plain;
    }
    return info;
  }

  std::optional<Rect> frameLocked(Window window) {
    Window rootReturn = 0;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    bool ok = false;
    x_->checked([&] { ok = XGetGeometry(x_->get(), window, &rootReturn, &x, &y, &width, &height, &border, &depth) != 0; });
    if (!ok) return std::nullopt;
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    x_->checked([&] { XTranslateCoordinates(x_->get(), window, x_->root(), 0, 0, &rootX, &rootY, &child); });
    Rect r{double(rootX), double(rootY), double(width), double(height)};
    // Decorations the window manager draws around the client: left, right, top, bottom.
    if (auto extents = x_->cardinals(window, "_NET_FRAME_EXTENTS", XA_CARDINAL); extents && extents->size() == 4) {
      r.x -= double((*extents)[0]);
      r.y -= double((*extents)[2]);
      r.width += double((*extents)[0] + (*extents)[1]);
      r.height += double((*extents)[2] + (*extents)[3]);
    }
    return r;
  }

  std::optional<Rect> currentWorkArea() {
    auto areas = x_->cardinals(x_->root(), "_NET_WORKAREA", XA_CARDINAL);
    if (!areas || areas->size() < 4) return std::nullopt;
    std::size_t desktop = 0;
    if (auto current = x_->cardinals(x_->root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL); current && !current->empty()) {
      desktop = current->front();
    }
    if ((desktop + 1) * 4 > areas->size()) desktop = 0;
    const auto* a = areas->data() + desktop * 4;
    return Rect{double(long(a[0])), double(long(a[1])), double(a[2]), double(a[3])};
  }

  static Rect visiblePart(const Rect& frame, const std::optional<Rect>& workArea) {
    if (!workArea) return frame;
    const Rect part = frame.intersection(*workArea);
    return part.isNull() ? frame : part;
  }

  bool supportsPing(Window window) {
    Atom* protocols = nullptr;
    int count = 0;
    bool has = false;
    x_->checked([&] {
      if (XGetWMProtocols(x_->get(), window, &protocols, &count)) {
        for (int i = 0; i < count; ++i) has = has || protocols[i] == x_->atom("_NET_WM_PING");
      }
    });
    if (protocols != nullptr) XFree(protocols);
    return has;
  }

  std::mutex mutex_;
  std::unique_ptr<X11Display> x_;
  long pingStamp_ = 0;
};

}  // namespace

std::unique_ptr<WindowSystem> makeX11WindowSystem() {
  auto display = X11Display::open();
  if (!display) return nullptr;
  return std::make_unique<X11WindowSystem>(std::move(display));
}

}  // namespace parlix::platform
