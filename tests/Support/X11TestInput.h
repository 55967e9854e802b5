// X11TestInput: what desktop tests press through XTest, and a plain X window that holds
// the keyboard focus and records the keys that reach it (a key taken by a grab never
// does). Test thread only; each object has its own X connection.
#pragma once

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) break headers included after it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace parlix::test {

class XTestDriver {
 public:
  XTestDriver() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("XTestDriver: no display");
  }
  ~XTestDriver() { XCloseDisplay(display_); }
  XTestDriver(const XTestDriver&) = delete;
  XTestDriver& operator=(const XTestDriver&) = delete;

  Display* display() const { return display_; }
  KeyCode keycode(KeySym keysym) const { return XKeysymToKeycode(display_, keysym); }

  void key(KeySym keysym, bool down) {
    XTestFakeKeyEvent(display_, keycode(keysym), down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  void button(unsigned button, bool down) {
    XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  void moveTo(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }
  // Presses the modifiers, then the key, and lets go in reverse order.
  void chord(const std::vector<KeySym>& modifiers, KeySym keysym) {
    for (KeySym m : modifiers) key(m, true);
    key(keysym, true);
    key(keysym, false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) key(*it, false);
  }

 private:
  Display* display_;
};

class WitnessWindow {
 public:
  // The window is left alone by the window manager (no frame, no click bindings of its
  // own, nothing to wait for on a loaded machine); it takes the keyboard focus unless
  // `takeFocus` is false.
  explicit WitnessWindow(bool takeFocus = true) : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("WitnessWindow: no display");
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xffffff;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 20, 20, 400, 300, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
    XMapRaised(display_, window_);
    waitFor(MapNotify);
    if (!takeFocus) return;
    // The window manager may take a moment to accept the focus change.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
      XSync(display_, False);
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(display_, &focus, &revert);
      if (focus == window_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("WitnessWindow: could not take the focus");
  }
  ~WitnessWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  WitnessWindow(const WitnessWindow&) = delete;
  WitnessWindow& operator=(const WitnessWindow&) = delete;

  Window window() const { return window_; }

  // The keycodes of the presses that reached the window up to and including `sentinel`:
  // press the keys under test, then an ungrabbed sentinel key; X keeps one client's
  // events in order, so whatever was not delivered before the sentinel never will be.
  // Throws when the sentinel does not come within `limit`.
  std::vector<unsigned> pressesUntil(unsigned sentinel, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::vector<unsigned> keys;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type != KeyPress) continue;
        keys.push_back(e.xkey.keycode);
        if (e.xkey.keycode == sentinel) return keys;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    throw std::runtime_error("WitnessWindow: the sentinel key never arrived");
  }

 private:
  // The window manager maps a managed window itself; on a loaded machine that can take
  // a while.
  void waitFor(int type) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      XSync(display_, False);
      XEvent e;
      if (XCheckTypedWindowEvent(display_, window_, type, &e)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw std::runtime_error("WitnessWindow: the window was not mapped");
  }

  Display* display_;
  Window window_ = 0;
};

}  // namespace parlix::test
