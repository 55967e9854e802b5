// The rules of the injection plan, first match wins.
#include "Parlix/Input/InjectionPlan.h"

#include "Shared/Text/ContainsCJK.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

constexpr std::size_t kLongUnknownText = 80;

}  // namespace

std::string InjectionExecutionStrategy::label() const {
  switch (kind) {
    case Kind::clipboardPaste:
      return std::string(kInjectionStrategyTable.raw(pasteRoute));
    case Kind::remoteClipboardThenSlowTyping:
      return "remoteClipboardThenSlowTyping";
    case Kind::typedUnicode:
      return "unicodeKeystroke";
    case Kind::axWriteThenVerify:
      return "axWriteThenVerify";
    case Kind::clipboardOnly:
      return "clipboard";
  }
  return {};
}

InjectionStrategy InjectionExecutionStrategy::mappedStrategy() const {
  switch (kind) {
    case Kind::clipboardPaste:
      return pasteRoute;
    case Kind::remoteClipboardThenSlowTyping:
      return InjectionStrategy::commandV;
    case Kind::typedUnicode:
      return InjectionStrategy::unicodeKeystroke;
    case Kind::axWriteThenVerify:
      return InjectionStrategy::axWriteThenVerify;
    case Kind::clipboardOnly:
      return InjectionStrategy::clipboard;
  }
  return InjectionStrategy::commandV;
}

bool InjectionExecutionStrategy::operator==(const InjectionExecutionStrategy& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::clipboardPaste:
      return pasteRoute == other.pasteRoute;
    case Kind::remoteClipboardThenSlowTyping:
    case Kind::typedUnicode:
      return profile == other.profile;
    default:
      return true;
  }
}

std::string unknownTargetReason(std::string_view text) {
  if (UnicodeText::characterCount(text) > kLongUnknownText) return "unknown_long_text";
  if (text.find_first_of("\n\r") != std::string_view::npos) return "unknown_multiline";
  if (containsCJK(text)) return "unknown_cjk";
  return "unknown_clipboard_default";
}

InjectionPlan makeInjectionPlan(std::string_view text, const TextInjectionConfig& config, const InjectionTargetClass& targetClass) {
  using E = InjectionExecutionStrategy;
  if (config.requiresFocusedTarget) return {E::clipboardPaste(InjectionStrategy::commandV), "focused_target_command_v"};
  if (config.strategy == InjectionStrategy::unicodeKeystroke) {
    return {E::typedUnicode(RemoteTypingProfile::localControlled()), "requested_unicode"};
  }
  if (config.strategy == InjectionStrategy::clipboard) return {E::clipboardOnly(), "requested_clipboard"};
  switch (targetClass.kind()) {
    case InjectionTargetClass::Kind::nativeAX:
      if (targetClass.verifiable()) return {E::axWriteThenVerify(), "native_ax_verifiable"};
      return {E::clipboardPaste(InjectionStrategy::commandV), "native_ax_unverifiable"};
    case InjectionTargetClass::Kind::remoteDesktop:
      if (targetClass.remoteType() == RemoteDisplayType::citrix) {
        return {E::remoteClipboardThenSlowTyping(RemoteTypingProfile::citrixDefault()), "remote_citrix"};
      }
      return {E::clipboardPaste(InjectionStrategy::commandV), "remote_desktop_clipboard"};
    case InjectionTargetClass::Kind::webOrElectron:
      return {E::clipboardPaste(InjectionStrategy::commandV), "web_or_electron"};
    case InjectionTargetClass::Kind::unknown:
      if (config.strategy == InjectionStrategy::appleScript) {
        return {E::clipboardPaste(InjectionStrategy::appleScript), "requested_applescript_unknown"};
      }
      return {E::clipboardPaste(InjectionStrategy::commandV), unknownTargetReason(text)};
  }
  return {E::clipboardPaste(InjectionStrategy::commandV), unknownTargetReason(text)};
}

}  // namespace parlix
