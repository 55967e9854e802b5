// The keyboard's keys as the settings store them (virtual key codes of the physical
// keys of a US layout, and device-independent modifier flags) and their X11 keysyms and
// modifier masks.
//
// Stored shortcuts keep the virtual key code, not an X keycode: X keycodes depend on
// the server and its keyboard description, a virtual key code names the same key on
// every machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parlix::platform {

// Bits of a shortcut's modifier flags.
namespace ModifierFlag {
inline constexpr uint32_t capsLock = 0x10000;
inline constexpr uint32_t shift = 0x20000;
inline constexpr uint32_t control = 0x40000;
inline constexpr uint32_t option = 0x80000;    // Alt on PC keyboards
inline constexpr uint32_t command = 0x100000;  // Super ("Windows" key)
inline constexpr uint32_t numericPad = 0x200000;
inline constexpr uint32_t help = 0x400000;
inline constexpr uint32_t function = 0x800000;
// Caps Lock, Shift, Control, Option, Command: what a recorded shortcut keeps.
inline constexpr uint32_t deviceIndependentMask = 0x1f0000;
}  // namespace ModifierFlag

namespace VirtualKey {
inline constexpr uint16_t m = 46;
inline constexpr uint16_t escape = 53;
inline constexpr uint16_t space = 49;
inline constexpr uint16_t rightCommand = 54;
inline constexpr uint16_t leftCommand = 55;
inline constexpr uint16_t leftShift = 56;
inline constexpr uint16_t capsLock = 57;
inline constexpr uint16_t leftOption = 58;
inline constexpr uint16_t leftControl = 59;
inline constexpr uint16_t rightShift = 60;
inline constexpr uint16_t rightOption = 61;
inline constexpr uint16_t rightControl = 62;
inline constexpr uint16_t function = 63;
inline constexpr uint16_t volumeUp = 72;
inline constexpr uint16_t volumeDown = 73;
}  // namespace VirtualKey

// Stateless tables; any thread.
class X11InputKeyTable {
 public:
  // The keysyms that stand for a virtual key, the usual one first; empty for a key X
  // never reports (Fn is handled inside the keyboard) or an unknown code.
  // Right Option is Alt_R, or ISO_Level3_Shift where the layout makes it AltGr.
  static std::vector<unsigned long> keysyms(uint16_t virtualKey);
  // The virtual key of a keysym (letters in either case); nullopt when the table has none.
  static std::optional<uint16_t> virtualKey(unsigned long keysym);
  // The modifier flag a modifier key sets (Shift, Control, Option, Command, Fn families);
  // 0 for other keys.
  static uint32_t familyFlag(uint16_t virtualKey);
  // Shift, Control, Option and Command as the X core masks (Shift, Control, Mod1, Mod4).
  // Caps Lock is left out: grabs are made for every Caps Lock and Num Lock state.
  static unsigned xModifierMask(uint32_t flags);
  // "M", "Space", "F5", "Left", "Num 7"; "Key 0x2a" for a code the table lacks.
  static std::string keyName(uint16_t virtualKey);
  // "Ctrl+Alt+Shift+Super+M": the modifiers in a fixed order, then the key.
  static std::string describeShortcut(uint16_t virtualKey, uint32_t flags);
};

}  // namespace parlix::platform
