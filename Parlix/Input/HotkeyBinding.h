// What triggers a dictation: modifier-only keys, recorded key combinations and headset
// button gestures, the press modes, and the stored form of the binding list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/Uuid.h"

namespace parlix {

// A modifier key pressed on its own. The key codes name the physical keys (Option is
// Alt on PC keyboards, Command is Super); the texts are the app's own.
enum class HotkeyOption { none, rightOption, leftOption, leftControl, rightControl, fn, rightCommand, leftCommand, rightShift, leftShift };

struct HotkeyOptions {
  static const std::array<HotkeyOption, 10>& allCases();
  static std::string_view rawValue(HotkeyOption option);
  static std::optional<HotkeyOption> fromRawValue(std::string_view raw);
  // The physical key's virtual key code; nullopt for `none`.
  static std::optional<uint16_t> keyCode(HotkeyOption option);
  // The family's modifier flag (Option 0x80000, Control 0x40000, Fn 0x800000, Command
  // 0x100000, Shift 0x20000); 0 for `none`.
  static uint32_t modifierFlag(HotkeyOption option);
  // The long text of the settings picker.
  static std::string_view displayName(HotkeyOption option);
  // The text wherever a binding or the meeting key is shown.
  static std::string_view shortLabel(HotkeyOption option);
  // Why the key cannot trigger anything on this desktop, for the settings page to say;
  // nullopt when it can. Fn is handled inside the keyboard and never reaches X11.
  static std::optional<std::string_view> unavailableReason(HotkeyOption option);
};

enum class PressMode { pushToTalk, handsFree, toggle };
std::string_view rawValue(PressMode mode);
std::optional<PressMode> pressModeFromRawValue(std::string_view raw);

// A gesture of a wired headset's buttons.
enum class MediaKeyGesture { singleClick, doubleClick, volumeUp, volumeDown };
std::string_view rawValue(MediaKeyGesture gesture);
std::optional<MediaKeyGesture> mediaKeyGestureFromRawValue(std::string_view raw);
const std::array<MediaKeyGesture, 4>& allMediaKeyGestures();

// What triggers one binding. A value; equal when the case and its payload are equal.
struct HotkeyBindingType {
  struct Modifier {
    HotkeyOption option;
    bool operator==(const Modifier&) const = default;
  };
  // A key combination the user recorded, kept by the shortcut registrar under
  // "hotkey.binding." followed by `name` (a UUID's text made once).
  struct Custom {
    std::string name;
    bool operator==(const Custom&) const = default;
  };
  struct MediaKey {
    MediaKeyGesture gesture;
    bool operator==(const MediaKey&) const = default;
  };
  std::variant<Modifier, Custom, MediaKey> value;

  static HotkeyBindingType modifier(HotkeyOption option) { return {Modifier{option}}; }
  static HotkeyBindingType custom(std::string name) { return {Custom{std::move(name)}}; }
  static HotkeyBindingType mediaKey(MediaKeyGesture gesture) { return {MediaKey{gesture}}; }

  const Modifier* asModifier() const { return std::get_if<Modifier>(&value); }
  const Custom* asCustom() const { return std::get_if<Custom>(&value); }
  const MediaKey* asMediaKey() const { return std::get_if<MediaKey>(&value); }

  bool operator==(const HotkeyBindingType&) const = default;
};

struct HotkeyBinding {
  Uuid id;
  HotkeyBindingType type;
  bool operator==(const HotkeyBinding&) const = default;
};

// The registrar name of a custom binding: "hotkey.binding." + name.
std::string shortcutName(std::string_view customName);
// The label of a gesture binding ("耳机线控 · 单击", ...).
std::string_view mediaKeyLabel(MediaKeyGesture gesture);

// The stored list: [{"id": "<UUID>", "type": {"modifier": {"_0": "rightOption"}}}, ...]
// with "custom": {"name": ...} or "mediaKey": {"_0": ...}. Decoding throws
// SharedError::decodingFailed for anything else, and for a "type" with none or more than
// one of the three keys "Invalid number of keys found, expected one."; one bad entry
// fails the whole list.
nlohmann::json encodeBindings(const std::vector<HotkeyBinding>& bindings);
std::vector<HotkeyBinding> decodeBindings(const nlohmann::json& list);

}  // namespace parlix
