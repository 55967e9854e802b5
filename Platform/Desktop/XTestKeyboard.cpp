// XTest key events, with characters the layout lacks bound to spare key codes for the
// moment they are typed.
#include "Platform/Desktop/XTestKeyboard.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Desktop/X11Display.h"

namespace parlix::platform {

namespace {

// How long a barrier may take before typing goes on regardless, and the pause that
// stands in for it when the application does not answer pings.
constexpr auto kUnansweredBarrierPause = std::chrono::milliseconds(40);

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool ok = n != 0 && i + n <= utf8.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

KeySym keysymOf(char32_t cp) {
  if (cp == U'\n' || cp == U'\r') return XK_Return;
  if (cp == U'\t') return XK_Tab;
  if (cp == 0x08) return XK_BackSpace;
  return static_cast<KeySym>(xkb_utf32_to_keysym(static_cast<uint32_t>(cp)));
}

// One key to press: its code and whether Shift goes with it.
struct Stroke {
  KeyCode keycode = 0;
  bool shift = false;
};

class XTestKeyboard final : public Keyboard {
 public:
  XTestKeyboard(std::unique_ptr<X11Display> x, std::function<bool()> barrier) : x_(std::move(x)), barrier_(std::move(barrier)) {}

  bool isAvailable() override { return true; }

  bool sendChord(PasteChord chord, std::chrono::milliseconds gap) override {
    std::lock_guard lock(mutex_);
    Display* d = x_->get();
    x_->discardEvents();
    std::vector<KeySym> keys;
    switch (chord) {
      case PasteChord::controlV:
        keys = {XK_Control_L, XK_v};
        break;
      case PasteChord::controlShiftV:
        keys = {XK_Control_L, XK_Shift_L, XK_v};
        break;
      case PasteChord::shiftInsert:
        keys = {XK_Shift_L, XK_Insert};
        break;
    }
    std::vector<KeyCode> codes;
    KeyCode borrowed = 0;
    for (KeySym key : keys) {
      KeyCode code = x_->keycodeOf(key);
      if (code == 0) {
        // A layout without Latin letters: lend the letter a spare key for the chord.
        borrowed = spareKeycodes().empty() ? 0 : spareKeycodes().front();
        if (borrowed == 0 || !bind(borrowed, key)) return false;
        code = borrowed;
      }
      codes.push_back(code);
    }
    bool ok = true;
    for (KeyCode code : codes) {
      ok = ok && XTestFakeKeyEvent(d, code, True, CurrentTime);
      XSync(d, False);
      std::this_thread::sleep_for(gap);
    }
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
      ok = ok && XTestFakeKeyEvent(d, *it, False, CurrentTime);
      XSync(d, False);
      std::this_thread::sleep_for(gap);
    }
    if (borrowed != 0) {
      waitForTarget();
      bind(borrowed, NoSymbol);
    }
    return ok;
  }

  bool typeText(std::string_view text) override {
    std::lock_guard lock(mutex_);
    Display* d = x_->get();
    x_->discardEvents();
    const std::u32string scalars = decode(text);
    if (scalars.empty()) return true;
    const std::map<KeySym, Stroke> layout = currentLayout();
    const std::vector<KeyCode> spares = spareKeycodes();

    // Each character: its own key, or a keysym that needs a borrowed key.
    struct Typed {
      KeySym keysym = NoSymbol;
      std::optional<Stroke> stroke;
    };
    std::vector<Typed> plan;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
      if (scalars[i] == U'\r' && i + 1 < scalars.size() && scalars[i + 1] == U'\n') continue;  // one line break
      Typed t;
      t.keysym = keysymOf(scalars[i]);
      if (t.keysym == NoSymbol) return false;
      if (auto it = layout.find(t.keysym); it != layout.end()) t.stroke = it->second;
      plan.push_back(t);
    }

    const KeyCode shift = x_->keycodeOf(XK_Shift_L);
    bool ok = true;
    std::vector<KeyCode> used;
    for (std::size_t i = 0; i < plan.size() && ok;) {
      // A batch: as many characters as the spare keys can carry at once.
      std::map<KeySym, KeyCode> bound;
      std::size_t end = i;
      for (; end < plan.size(); ++end) {
        if (plan[end].stroke || bound.count(plan[end].keysym)) continue;
        if (bound.size() == spares.size()) break;
        bound.emplace(plan[end].keysym, spares[bound.size()]);
      }
      if (end == i) return false;  // no spare key at all for a character the layout lacks
      for (const auto& [keysym, keycode] : bound) {
        ok = ok && bind(keycode, keysym);
        if (std::find(used.begin(), used.end(), keycode) == used.end()) used.push_back(keycode);
      }
      for (std::size_t k = i; k < end && ok; ++k) {
        Stroke stroke = plan[k].stroke ? *plan[k].stroke : Stroke{bound.at(plan[k].keysym), false};
        if (stroke.shift) ok = ok && XTestFakeKeyEvent(d, shift, True, CurrentTime);
        ok = ok && XTestFakeKeyEvent(d, stroke.keycode, True, CurrentTime);
        ok = ok && XTestFakeKeyEvent(d, stroke.keycode, False, CurrentTime);
        if (stroke.shift) ok = ok && XTestFakeKeyEvent(d, shift, False, CurrentTime);
      }
      XSync(d, False);
      // The application must have read these keys with this batch's bindings before any
      // key changes again; at the end, before the spare keys are given back.
      if (!bound.empty() || end == plan.size()) waitForTarget();
      i = end;
    }
    for (KeyCode keycode : used) bind(keycode, NoSymbol);
    XSync(d, False);
    return ok;
  }

 private:
  void waitForTarget() {
    if (!barrier_ || !barrier_()) std::this_thread::sleep_for(kUnansweredBarrierPause);
  }

  bool bind(KeyCode keycode, KeySym keysym) {
    KeySym pair[2] = {keysym, keysym};
    const bool ok = x_->checked([&] { XChangeKeyboardMapping(x_->get(), keycode, 2, pair, 1); });
    return ok;
  }

  // Key codes that no layout group uses, highest first (low codes are real keys).
  std::vector<KeyCode> spareKeycodes() {
    Display* d = x_->get();
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(d, &minKeycode, &maxKeycode);
    int perKeycode = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &perKeycode);
    std::vector<KeyCode> out;
    if (map == nullptr) return out;
    for (int keycode = maxKeycode; keycode >= minKeycode; --keycode) {
      bool empty = true;
      for (int j = 0; j < perKeycode && empty; ++j) empty = map[(keycode - minKeycode) * perKeycode + j] == NoSymbol;
      if (empty) out.push_back(static_cast<KeyCode>(keycode));
    }
    XFree(map);
    return out;
  }

  // Every keysym the current group types with no modifier or with Shift alone, under
  // the locked modifiers in force (Caps Lock, Num Lock).
  std::map<KeySym, Stroke> currentLayout() {
    Display* d = x_->get();
    std::map<KeySym, Stroke> out;
    XkbStateRec state{};
    if (XkbGetState(d, XkbUseCoreKbd, &state) != Success) return out;
    XkbDescPtr desc = XkbGetMap(d, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (desc == nullptr) return out;
    for (int keycode = desc->min_key_code; keycode <= desc->max_key_code; ++keycode) {
      for (bool shift : {false, true}) {
        const unsigned int mods = state.locked_mods | (shift ? ShiftMask : 0);
        unsigned int consumed = 0;
        KeySym keysym = NoSymbol;
        if (!XkbTranslateKeyCode(desc, static_cast<KeyCode>(keycode), XkbBuildCoreState(mods, state.group), &consumed, &keysym)) continue;
        if (keysym == NoSymbol) continue;
        out.emplace(keysym, Stroke{static_cast<KeyCode>(keycode), shift});  // the first (unshifted) wins
      }
    }
    XkbFreeKeyboard(desc, 0, True);
    return out;
  }

  std::mutex mutex_;
  std::unique_ptr<X11Display> x_;
  std::function<bool()> barrier_;
};

}  // namespace

std::unique_ptr<Keyboard> makeXTestKeyboard(std::function<bool()> barrier) {
  auto display = X11Display::open();
  if (!display) return nullptr;
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display->get(), &eventBase, &errorBase, &major, &minor)) return nullptr;
  return std::make_unique<XTestKeyboard>(std::move(display), std::move(barrier));
}

}  // namespace parlix::platform
