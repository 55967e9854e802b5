// Hotkey option tables, press modes, gestures and the binding list's JSON form.
#include "Parlix/Input/HotkeyBinding.h"

#include <nlohmann/json.hpp>

#include "Platform/Desktop/X11InputKeyTable.h"
#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {

namespace {

namespace ModifierFlag = platform::ModifierFlag;
namespace VK = platform::VirtualKey;

struct OptionRow {
  HotkeyOption option;
  std::string_view raw;
  std::optional<uint16_t> keyCode;
  uint32_t flag;
  std::string_view displayName;
  std::string_view shortLabel;
};

constexpr OptionRow kOptions[] = {
    {HotkeyOption::none, "none", std::nullopt, 0, "未设置", "未设置"},
    {HotkeyOption::rightOption, "rightOption", VK::rightOption, ModifierFlag::option, "右 Option (⌥)", "右⌥"},
    {HotkeyOption::leftOption, "leftOption", VK::leftOption, ModifierFlag::option, "左 Option (⌥)", "左 Option (⌥)"},
    {HotkeyOption::leftControl, "leftControl", VK::leftControl, ModifierFlag::control, "左 Control (⌃)", "左 Control (⌃)"},
    {HotkeyOption::rightControl, "rightControl", VK::rightControl, ModifierFlag::control, "右 Control (⌃)",
     "右 Control (⌃)"},
    {HotkeyOption::fn, "fn", VK::function, ModifierFlag::function, "Fn 功能键", "Fn"},
    {HotkeyOption::rightCommand, "rightCommand", VK::rightCommand, ModifierFlag::command, "右 Command (⌘)", "右⌘"},
    {HotkeyOption::leftCommand, "leftCommand", VK::leftCommand, ModifierFlag::command, "左 Command (⌘)",
     "左 Command (⌘)"},
    {HotkeyOption::rightShift, "rightShift", VK::rightShift, ModifierFlag::shift, "右 Shift (⇧)", "右 Shift (⇧)"},
    {HotkeyOption::leftShift, "leftShift", VK::leftShift, ModifierFlag::shift, "左 Shift (⇧)", "左 Shift (⇧)"},
};

const OptionRow& row(HotkeyOption option) {
  for (const auto& r : kOptions) {
    if (r.option == option) return r;
  }
  return kOptions[0];
}

constexpr EnumTable<PressMode, 3> kPressModes{{{
    {PressMode::pushToTalk, "pushToTalk"}, {PressMode::handsFree, "handsFree"}, {PressMode::toggle, "toggle"}}}};

constexpr EnumTable<MediaKeyGesture, 4> kGestures{{{{MediaKeyGesture::singleClick, "singleClick"},
                                                    {MediaKeyGesture::doubleClick, "doubleClick"},
                                                    {MediaKeyGesture::volumeUp, "volumeUp"},
                                                    {MediaKeyGesture::volumeDown, "volumeDown"}}}};

std::string stringField(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) throw SharedError::decodingFailed(std::string("missing text \"") + key + "\"");
  return it->get<std::string>();
}

}  // namespace

const std::array<HotkeyOption, 10>& HotkeyOptions::allCases() {
  static const std::array<HotkeyOption, 10> all = [] {
    std::array<HotkeyOption, 10> a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = kOptions[i].option;
    return a;
  }();
  return all;
}

std::string_view HotkeyOptions::rawValue(HotkeyOption option) { return row(option).raw; }

std::optional<HotkeyOption> HotkeyOptions::fromRawValue(std::string_view raw) {
  for (const auto& r : kOptions) {
    if (r.raw == raw) return r.option;
  }
  return std::nullopt;
}

std::optional<uint16_t> HotkeyOptions::keyCode(HotkeyOption option) { return row(option).keyCode; }
uint32_t HotkeyOptions::modifierFlag(HotkeyOption option) { return row(option).flag; }
std::string_view HotkeyOptions::displayName(HotkeyOption option) { return row(option).displayName; }
std::string_view HotkeyOptions::shortLabel(HotkeyOption option) { return row(option).shortLabel; }

std::optional<std::string_view> HotkeyOptions::unavailableReason(HotkeyOption option) {
  if (option == HotkeyOption::fn) return "Fn 键由键盘自身处理，X11 桌面收不到它的按下与松开，请改用其他按键";
  return std::nullopt;
}

std::string_view rawValue(PressMode mode) { return kPressModes.raw(mode); }
std::optional<PressMode> pressModeFromRawValue(std::string_view raw) { return kPressModes.parse(raw); }

std::string_view rawValue(MediaKeyGesture gesture) { return kGestures.raw(gesture); }
std::optional<MediaKeyGesture> mediaKeyGestureFromRawValue(std::string_view raw) { return kGestures.parse(raw); }
const std::array<MediaKeyGesture, 4>& allMediaKeyGestures() {
  static const auto all = kGestures.cases();
  return all;
}

std::string shortcutName(std::string_view customName) { return "hotkey.binding." + std::string(customName); }

std::string_view mediaKeyLabel(MediaKeyGesture gesture) {
  switch (gesture) {
    case MediaKeyGesture::singleClick: return "耳机线控 · 单击";
    case MediaKeyGesture::doubleClick: return "耳机线控 · 双击";
    case MediaKeyGesture::volumeUp: return "耳机线控 · 音量 +";
    case MediaKeyGesture::volumeDown: return "耳机线控 · 音量 −";
  }
  return {};
}

nlohmann::json encodeBindings(const std::vector<HotkeyBinding>& bindings) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& b : bindings) {
    nlohmann::json type;
    if (const auto* m = b.type.asModifier()) {
      type["modifier"] = {{"_0", HotkeyOptions::rawValue(m->option)}};
    } else if (const auto* c = b.type.asCustom()) {
      type["custom"] = {{"name", c->name}};
    } else if (const auto* k = b.type.asMediaKey()) {
      type["mediaKey"] = {{"_0", rawValue(k->gesture)}};
    }
    list.push_back({{"id", b.id.uuidString()}, {"type", std::move(type)}});
  }
  return list;
}

std::vector<HotkeyBinding> decodeBindings(const nlohmann::json& list) {
  if (!list.is_array()) throw SharedError::decodingFailed("hotkey bindings: not a list");
  std::vector<HotkeyBinding> out;
  for (const auto& entry : list) {
    if (!entry.is_object()) throw SharedError::decodingFailed("hotkey binding: not an object");
    const auto id = Uuid::parse(stringField(entry, "id"));
    if (!id) throw SharedError::decodingFailed("hotkey binding: bad id");
    const auto typeIt = entry.find("type");
    if (typeIt == entry.end() || !typeIt->is_object()) throw SharedError::decodingFailed("hotkey binding: missing type");
    const auto& type = *typeIt;
    const int present = int(type.contains("modifier")) + int(type.contains("custom")) + int(type.contains("mediaKey"));
    if (present != 1) throw SharedError::decodingFailed("Invalid number of keys found, expected one.");
    HotkeyBinding binding{*id, HotkeyBindingType::modifier(HotkeyOption::none)};
    if (type.contains("modifier")) {
      const auto& payload = type["modifier"];
      const auto option = payload.is_object() ? HotkeyOptions::fromRawValue(stringField(payload, "_0")) : std::nullopt;
      if (!option) throw SharedError::decodingFailed("hotkey binding: unknown modifier key");
      binding.type = HotkeyBindingType::modifier(*option);
    } else if (type.contains("custom")) {
      const auto& payload = type["custom"];
      if (!payload.is_object()) throw SharedError::decodingFailed("hotkey binding: bad custom binding");
      binding.type = HotkeyBindingType::custom(stringField(payload, "name"));
    } else {
      const auto& payload = type["mediaKey"];
      const auto gesture = payload.is_object() ? mediaKeyGestureFromRawValue(stringField(payload, "_0")) : std::nullopt;
      if (!gesture) throw SharedError::decodingFailed("hotkey binding: unknown headset gesture");
      binding.type = HotkeyBindingType::mediaKey(*gesture);
    }
    out.push_back(std::move(binding));
  }
  return out;
}

}  // namespace parlix
