// Synthetic key presses into whatever has the keyboard focus: paste shortcuts and text
// typed character by character whatever the keyboard layout.
#pragma once

#include <chrono>
#include <string_view>

namespace parlix::platform {

// The shortcut that pastes the clipboard.
enum class PasteChord {
  controlV,       // editors, browsers, most fields
  controlShiftV,  // terminals, where Ctrl+V is a control character
  shiftInsert,    // the old X11 binding
};

// Any thread; calls are serialised inside, and each returns once its key events are with
// the X server. Keys pressed by the user meanwhile are not released or pressed for them.
class Keyboard {
 public:
  virtual ~Keyboard() = default;

  virtual bool isAvailable() = 0;
  // Presses and releases the chord's keys in order, with `gap` between the events.
  virtual bool sendChord(PasteChord chord, std::chrono::milliseconds gap) = 0;
  // Types `text` (UTF-8) as key presses. Characters the layout has are typed with their
  // own keys; the others through keys borrowed for the moment (so any character arrives
  // under any layout). Returns once the focused application has taken in every key, or
  // false when it could not be typed (no free key, no connection).
  virtual bool typeText(std::string_view text) = 0;
};

}  // namespace parlix::platform
