// Our own Xlib connection: atoms, property reads and request errors that do not end the
// process.
#include "Platform/Desktop/X11Display.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>

#include <mutex>
#include <set>

namespace parlix::platform {

namespace {

// Xlib reports request errors through one handler for the whole process, whose default
// ends the process. Ours notes the error for the connection that caused it.
std::mutex gErrorsMutex;
std::set<Display*> gFailed;

int recordError(Display* display, XErrorEvent*) {
  std::lock_guard lock(gErrorsMutex);
  gFailed.insert(display);
  return 0;
}

void installErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(&recordError); });
}

}  // namespace

std::unique_ptr<X11Display> X11Display::open() {
  XInitThreads();
  installErrorHandler();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::unique_ptr<X11Display>(new X11Display(display));
}

X11Display::~X11Display() {
  {
    std::lock_guard lock(gErrorsMutex);
    gFailed.erase(display_);
  }
  XCloseDisplay(display_);
}

Atom X11Display::atom(const char* name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  const Atom value = XInternAtom(display_, name, False);
  atoms_.emplace(name, value);
  return value;
}

void X11Display::discardEvents() {
  while (XPending(display_) > 0) {
    XEvent event{};
    XNextEvent(display_, &event);
  }
}

KeyCode X11Display::keycodeOf(unsigned long keysym) {
  XkbDescPtr desc = XkbGetMap(display_, XkbAllClientInfoMask, XkbUseCoreKbd);
  if (desc == nullptr) return 0;
  KeyCode found = 0;
  for (int keycode = desc->min_key_code; keycode <= desc->max_key_code && found == 0; ++keycode) {
    const int groups = XkbKeyNumGroups(desc, keycode);
    for (int group = 0; group < groups && found == 0; ++group) {
      for (int level = 0; level < 2 && found == 0; ++level) {
        if (level < XkbKeyGroupWidth(desc, keycode, group) && XkbKeySymEntry(desc, keycode, level, group) == keysym) {
          found = static_cast<KeyCode>(keycode);
        }
      }
    }
  }
  XkbFreeKeyboard(desc, 0, True);
  return found;
}

void X11Display::beginChecking() {
  XSync(display_, False);
  std::lock_guard lock(gErrorsMutex);
  gFailed.erase(display_);
}

bool X11Display::endChecking() {
  XSync(display_, False);
  std::lock_guard lock(gErrorsMutex);
  return gFailed.erase(display_) == 0;
}

namespace {

struct RawProperty {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  ~RawProperty() {
    if (data != nullptr) XFree(data);
  }
};

}  // namespace

// Reads a property of the wanted type; false when it is absent or of another type.
static bool readProperty(X11Display& x, Window window, const char* property, Atom type, long length, RawProperty& out) {
  unsigned long after = 0;
  bool ok = false;
  x.checked([&] {
    ok = XGetWindowProperty(x.get(), window, x.atom(property), 0, length, False, type, &out.type, &out.format, &out.count, &after,
                            &out.data) == Success;
  });
  return ok && out.data != nullptr && out.type == type;
}

std::optional<std::vector<unsigned long>> X11Display::cardinals(Window window, const char* property, Atom type) {
  RawProperty raw;
  if (!readProperty(*this, window, property, type, 4096, raw) || raw.format != 32) return std::nullopt;
  const auto* values = reinterpret_cast<const unsigned long*>(raw.data);
  return std::vector<unsigned long>(values, values + raw.count);
}

std::optional<std::string> X11Display::bytes(Window window, const char* property, Atom type) {
  RawProperty raw;
  if (!readProperty(*this, window, property, type, 1 << 16, raw) || raw.format != 8) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(raw.data), raw.count);
}

std::optional<std::string> X11Display::utf8String(Window window, const char* property) {
  return bytes(window, property, atom("UTF8_STRING"));
}

std::optional<unsigned long> X11Display::windowProperty(Window window, const char* property) {
  auto values = cardinals(window, property, XA_WINDOW);
  if (!values || values->empty() || values->front() == 0) return std::nullopt;
  return values->front();
}

}  // namespace parlix::platform
