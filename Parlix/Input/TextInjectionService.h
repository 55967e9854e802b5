// The contract through which the app asks for text to be written into the focused field
// of the application in front, and reads fields back.
//
// Callers: the session coordinator (a dictation's final text), the recovery manager
// (re-injecting a stored session), input completion (accepting a suggestion,
// TextInjectionConfig::inputCompletion()) and the session's AI context (reading fields).
//
// injectText never throws: every failure is a result with success false and the reason in
// `error`. Its result says truthfully what is known: verifiedCorrect only when the field
// was read back with the text in place, sentUnverified when the text went out but its
// landing could not be (fully) confirmed, copiedToClipboard when it was only copied.
//
// Cancellation: cancelling the awaiting coroutine (Asio per-operation cancellation, e.g.
// a cancellation_signal bound to the call) stops the injection at its next step that
// checks, and it returns promptly with success false and that step's reason ("cancelled"
// while typing, "cancelled_or_secure_input" or "target_focus_changed" before a write or
// a paste). Whether anything had already reached the target shows in the result:
// `pasteSentAt` is set once a paste keystroke or the first typed characters went out. A
// caller that gives up waiting should therefore cancel and await the result rather than
// drop the call, and must not insert the text again when `pasteSentAt` is set. Waits
// that verify a landing or give the clipboard back are not cut short: the clipboard
// always comes back.
//
// Work the call starts and does not wait for (clipboard restores, deferred landing
// checks, front restores, rich-paste outcome learning) runs on its own and may outlive
// the call by several seconds.
#pragma once

#include <optional>
#include <string>

#include "Parlix/Input/FocusedFieldSnapshot.h"
#include "Parlix/Input/InjectionTargetSnapshot.h"
#include "Parlix/Input/TextInjectionConfig.h"
#include "Parlix/Input/TextInjectionResult.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// Any thread; implementations serialise what needs it.
class TextInjectionService {
 public:
  virtual ~TextInjectionService() = default;

  // Whether callers must give the focus back to the target before injecting.
  virtual bool requiresFocusPreparation() const { return true; }
  // `target`: the target the caller captured; without one the service captures the
  // focused field itself.
  virtual awaitable<TextInjectionResult> injectText(std::string text, TextInjectionConfig config,
                                                    std::optional<InjectionTargetSnapshot> target) = 0;
  awaitable<TextInjectionResult> injectText(std::string text, TextInjectionConfig config) {
    return injectText(std::move(text), std::move(config), std::nullopt);
  }
  // Whether this process may send input into other applications.
  virtual bool checkAccessibilityPermission() = 0;
  // The field with the keyboard focus; nothing for a password field or no text.
  virtual awaitable<std::optional<FocusedFieldSnapshot>> readFocusedFieldText() { co_return std::nullopt; }
  // The field of a captured target; nothing for a password field or no text.
  virtual awaitable<std::optional<FocusedFieldSnapshot>> readFieldText(InjectionTargetSnapshot target) {
    (void)target;
    co_return std::nullopt;
  }
};

}  // namespace parlix
