// What a caller asks of a text injection, and the strategies it can name.
#pragma once

#include <cstdint>

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

// Stored by raw value (the session record keeps the strategy that was used).
enum class InjectionStrategy { unicodeKeystroke, axWriteThenVerify, commandV, appleScript, remoteSlowTyping, clipboard };
inline constexpr EnumTable<InjectionStrategy, 6> kInjectionStrategyTable{{{
    {InjectionStrategy::unicodeKeystroke, "unicodeKeystroke"},
    {InjectionStrategy::axWriteThenVerify, "axWriteThenVerify"},
    {InjectionStrategy::commandV, "commandV"},
    {InjectionStrategy::appleScript, "appleScript"},
    {InjectionStrategy::remoteSlowTyping, "remoteSlowTyping"},
    {InjectionStrategy::clipboard, "clipboard"},
}}};

// A value, compared field by field.
struct TextInjectionConfig {
  // Kept and compared; every paste restores the clipboard regardless, copy-only never.
  bool preserveClipboard = true;
  // When the clipboard comes back after a paste; 0 or less: 800.
  int64_t clipboardRestoreDelayMs = 800;
  // unicodeKeystroke, clipboard and appleScript are requests; the others leave the
  // choice to the target.
  InjectionStrategy strategy = InjectionStrategy::commandV;
  int64_t maxRetries = 2;    // kept and compared, not read by the injection
  int64_t retryDelayMs = 200;  // kept and compared, not read by the injection
  // The text may land only in the captured target: no fall-back to whatever has the
  // focus, a failure instead.
  bool requiresFocusedTarget = false;
  // A paste into a web or Electron target is checked later, in the background.
  bool deferVerification = false;

  // Dictation.
  static TextInjectionConfig defaultConfig() { return {}; }
  // Accepting an input completion.
  static TextInjectionConfig inputCompletion() {
    return {true, 800, InjectionStrategy::commandV, 0, 0, true, false};
  }
  bool operator==(const TextInjectionConfig&) const = default;
};

}  // namespace parlix
