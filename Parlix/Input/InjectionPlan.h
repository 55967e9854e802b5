// Which strategy carries a text into its target, decided from the request, the target's
// class and the text alone, with the name of the rule that decided.
#pragma once

#include <string>
#include <string_view>

#include "Parlix/Input/InjectionTargetClass.h"
#include "Parlix/Input/RemoteTypingProfile.h"
#include "Parlix/Input/TextInjectionConfig.h"

namespace parlix {

// A value.
struct InjectionExecutionStrategy {
  enum class Kind { clipboardPaste, remoteClipboardThenSlowTyping, typedUnicode, axWriteThenVerify, clipboardOnly };
  Kind kind = Kind::clipboardPaste;
  InjectionStrategy pasteRoute = InjectionStrategy::commandV;  // clipboardPaste: commandV or appleScript
  RemoteTypingProfile profile;                                  // the typing kinds

  static InjectionExecutionStrategy clipboardPaste(InjectionStrategy route) { return {Kind::clipboardPaste, route, {}}; }
  static InjectionExecutionStrategy remoteClipboardThenSlowTyping(RemoteTypingProfile p) {
    return {Kind::remoteClipboardThenSlowTyping, InjectionStrategy::commandV, p};
  }
  static InjectionExecutionStrategy typedUnicode(RemoteTypingProfile p) { return {Kind::typedUnicode, InjectionStrategy::commandV, p}; }
  static InjectionExecutionStrategy axWriteThenVerify() { return {Kind::axWriteThenVerify, InjectionStrategy::commandV, {}}; }
  static InjectionExecutionStrategy clipboardOnly() { return {Kind::clipboardOnly, InjectionStrategy::commandV, {}}; }

  // The log label: the route's raw value, "remoteClipboardThenSlowTyping",
  // "unicodeKeystroke", "axWriteThenVerify" or "clipboard".
  std::string label() const;
  // The strategy a result names for this execution when it did not run.
  InjectionStrategy mappedStrategy() const;

  bool operator==(const InjectionExecutionStrategy& other) const;
};

struct InjectionPlan {
  InjectionExecutionStrategy execution;
  std::string reason;
  bool operator==(const InjectionPlan&) const = default;
};

// Pure.
InjectionPlan makeInjectionPlan(std::string_view text, const TextInjectionConfig& config, const InjectionTargetClass& targetClass);
// The reason of a plan for a target of class unknown.
std::string unknownTargetReason(std::string_view text);

}  // namespace parlix
