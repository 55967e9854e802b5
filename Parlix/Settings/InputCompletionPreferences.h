// The user's settings of input completion (grey-text suggestions) and their keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

// A key with its modifiers, in the platform's key-code and modifier-flag layout. A value.
struct AcceptShortcut {
  uint16_t keyCode = 0;
  uint64_t modifiers = 0;

  static constexpr uint64_t userModifierFlags = 0x1e0000;  // shift, control, option, command
  static AcceptShortcut tab() { return {48, 0}; }
  static AcceptShortcut rightArrow() { return {124, 0}; }

  static uint64_t userModifiers(uint64_t flags) { return flags & userModifierFlags; }
  static bool hasUserModifier(uint64_t flags) { return userModifiers(flags) != 0; }
  // The key code matches and the stored modifiers equal the event's user modifiers.
  bool matches(uint16_t code, uint64_t modifierFlags) const {
    return code == keyCode && modifiers == userModifiers(modifierFlags);
  }

  bool operator==(const AcceptShortcut&) const = default;
};

// A value; readers that find no stored record use defaults().
struct InputCompletionPreferences {
  static constexpr const char* kDefaultModelID = "mlx-community/Qwen3.5-2B-OptiQ-4bit";

  bool enabled = false;
  std::string modelID = kDefaultModelID;
  std::optional<AcceptShortcut> acceptShortcut = AcceptShortcut::tab();  // absent: no accept key
  std::optional<AcceptShortcut> manualTriggerShortcut;
  std::vector<std::string> disabledBundleIDs;
  int64_t rateLimitPerMinute = 30;
  std::optional<std::string> customModelID;  // "apple.foundation" names the on-device model
  bool boundarySpaceEnabled = false;

  static const InputCompletionPreferences& defaults();

  bool operator==(const InputCompletionPreferences&) const = default;
};

// {"key_code", "modifiers"}, both required.
void to_json(nlohmann::json& j, const AcceptShortcut& s);
void from_json(const nlohmann::json& j, AcceptShortcut& s);
// snake_case keys, each optional on read. "accept_shortcut" absent reads as Tab and null
// as none (it is written as null for none); a stored rate of exactly 12 reads as 30.
void to_json(nlohmann::json& j, const InputCompletionPreferences& p);
void from_json(const nlohmann::json& j, InputCompletionPreferences& p);

}  // namespace parlix
