// The virtual key code table, keysyms and names.
#include "Platform/Desktop/X11InputKeyTable.h"

#include <X11/X.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>


#include <fmt/format.h>

namespace parlix::platform {

namespace {

struct KeyEntry {
  uint16_t code;
  unsigned long keysym;
  const char* name;
  unsigned long alternative = NoSymbol;
};

// Virtual key codes of the physical keys of a US keyboard.
constexpr KeyEntry kKeys[] = {
    {0, XK_a, "A"}, {1, XK_s, "S"}, {2, XK_d, "D"}, {3, XK_f, "F"}, {4, XK_h, "H"}, {5, XK_g, "G"},
    {6, XK_z, "Z"}, {7, XK_x, "X"}, {8, XK_c, "C"}, {9, XK_v, "V"}, {11, XK_b, "B"}, {12, XK_q, "Q"},
    {13, XK_w, "W"}, {14, XK_e, "E"}, {15, XK_r, "R"}, {16, XK_y, "Y"}, {17, XK_t, "T"}, {18, XK_1, "1"},
    {19, XK_2, "2"}, {20, XK_3, "3"}, {21, XK_4, "4"}, {22, XK_6, "6"}, {23, XK_5, "5"}, {24, XK_equal, "="},
    {25, XK_9, "9"}, {26, XK_7, "7"}, {27, XK_minus, "-"}, {28, XK_8, "8"}, {29, XK_0, "0"},
    {30, XK_bracketright, "]"}, {31, XK_o, "O"}, {32, XK_u, "U"}, {33, XK_bracketleft, "["}, {34, XK_i, "I"},
    {35, XK_p, "P"}, {36, XK_Return, "Return"}, {37, XK_l, "L"}, {38, XK_j, "J"}, {39, XK_apostrophe, "'"},
    {40, XK_k, "K"}, {41, XK_semicolon, ";"}, {42, XK_backslash, "\\"}, {43, XK_comma, ","}, {44, XK_slash, "/"},
    {45, XK_n, "N"}, {46, XK_m, "M"}, {47, XK_period, "."}, {48, XK_Tab, "Tab"}, {49, XK_space, "Space"},
    {50, XK_grave, "`"}, {51, XK_BackSpace, "Backspace"}, {53, XK_Escape, "Esc"},
    {54, XK_Super_R, "Right Super"}, {55, XK_Super_L, "Left Super"}, {56, XK_Shift_L, "Left Shift"},
    {57, XK_Caps_Lock, "Caps Lock"}, {58, XK_Alt_L, "Left Alt", XK_Meta_L}, {59, XK_Control_L, "Left Ctrl"},
    {60, XK_Shift_R, "Right Shift"}, {61, XK_Alt_R, "Right Alt", XK_ISO_Level3_Shift},
    {62, XK_Control_R, "Right Ctrl"}, {64, XK_F17, "F17"}, {65, XK_KP_Decimal, "Num ."},
    {67, XK_KP_Multiply, "Num *"}, {69, XK_KP_Add, "Num +"}, {71, XK_Num_Lock, "Num Lock"},
    {72, XF86XK_AudioRaiseVolume, "Volume Up"}, {73, XF86XK_AudioLowerVolume, "Volume Down"},
    {74, XF86XK_AudioMute, "Mute"}, {75, XK_KP_Divide, "Num /"}, {76, XK_KP_Enter, "Num Enter"},
    {78, XK_KP_Subtract, "Num -"}, {79, XK_F18, "F18"}, {80, XK_F19, "F19"}, {81, XK_KP_Equal, "Num ="},
    {82, XK_KP_0, "Num 0"}, {83, XK_KP_1, "Num 1"}, {84, XK_KP_2, "Num 2"}, {85, XK_KP_3, "Num 3"},
    {86, XK_KP_4, "Num 4"}, {87, XK_KP_5, "Num 5"}, {88, XK_KP_6, "Num 6"}, {89, XK_KP_7, "Num 7"},
    {90, XK_F20, "F20"}, {91, XK_KP_8, "Num 8"}, {92, XK_KP_9, "Num 9"}, {96, XK_F5, "F5"}, {97, XK_F6, "F6"},
    {98, XK_F7, "F7"}, {99, XK_F3, "F3"}, {100, XK_F8, "F8"}, {101, XK_F9, "F9"}, {103, XK_F11, "F11"},
    {105, XK_F13, "F13"}, {106, XK_F16, "F16"}, {107, XK_F14, "F14"}, {109, XK_F10, "F10"}, {111, XK_F12, "F12"},
    {113, XK_F15, "F15"}, {114, XK_Insert, "Insert"}, {115, XK_Home, "Home"}, {116, XK_Page_Up, "Page Up"},
    {117, XK_Delete, "Delete"}, {118, XK_F4, "F4"}, {119, XK_End, "End"}, {120, XK_F2, "F2"},
    {121, XK_Page_Down, "Page Down"}, {122, XK_F1, "F1"}, {123, XK_Left, "Left"}, {124, XK_Right, "Right"},
    {125, XK_Down, "Down"}, {126, XK_Up, "Up"},
};

const KeyEntry* find(uint16_t code) {
  for (const auto& k : kKeys) {
    if (k.code == code) return &k;
  }
  return nullptr;
}

}  // namespace

std::vector<unsigned long> X11InputKeyTable::keysyms(uint16_t virtualKey) {
  const KeyEntry* k = find(virtualKey);
  if (!k) return {};
  if (k->alternative != NoSymbol) return {k->keysym, k->alternative};
  return {k->keysym};
}

std::optional<uint16_t> X11InputKeyTable::virtualKey(unsigned long keysym) {
  // Upper-case letters name the same physical keys as lower-case ones.
  if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
  for (const auto& k : kKeys) {
    if (k.keysym == keysym || (k.alternative != NoSymbol && k.alternative == keysym)) return k.code;
  }
  if (keysym == XK_Meta_R) return VirtualKey::rightOption;
  return std::nullopt;
}

uint32_t X11InputKeyTable::familyFlag(uint16_t virtualKey) {
  switch (virtualKey) {
    case VirtualKey::leftShift:
    case VirtualKey::rightShift: return ModifierFlag::shift;
    case VirtualKey::leftControl:
    case VirtualKey::rightControl: return ModifierFlag::control;
    case VirtualKey::leftOption:
    case VirtualKey::rightOption: return ModifierFlag::option;
    case VirtualKey::leftCommand:
    case VirtualKey::rightCommand: return ModifierFlag::command;
    case VirtualKey::function: return ModifierFlag::function;
    default: return 0;
  }
}

unsigned X11InputKeyTable::xModifierMask(uint32_t flags) {
  unsigned mask = 0;
  if (flags & ModifierFlag::shift) mask |= ShiftMask;
  if (flags & ModifierFlag::control) mask |= ControlMask;
  if (flags & ModifierFlag::option) mask |= Mod1Mask;
  if (flags & ModifierFlag::command) mask |= Mod4Mask;
  return mask;
}

std::string X11InputKeyTable::keyName(uint16_t virtualKey) {
  if (const KeyEntry* k = find(virtualKey)) return k->name;
  return fmt::format("Key {:#x}", virtualKey);
}

std::string X11InputKeyTable::describeShortcut(uint16_t virtualKey, uint32_t flags) {
  std::string text;
  if (flags & ModifierFlag::capsLock) text += "CapsLock+";
  if (flags & ModifierFlag::control) text += "Ctrl+";
  if (flags & ModifierFlag::option) text += "Alt+";
  if (flags & ModifierFlag::shift) text += "Shift+";
  if (flags & ModifierFlag::command) text += "Super+";
  return text + keyName(virtualKey);
}

}  // namespace parlix::platform
