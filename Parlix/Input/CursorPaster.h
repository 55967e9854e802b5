// Puts text at the caret of the application in front by synthesized input: a paste
// shortcut (or the accessibility bus's own paste, the alternative route), or the text
// typed as key presses. Also the caret text adjustment done before an insertion.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Parlix/Input/InjectionDesktop.h"
#include "Platform/Desktop/Geometry.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/Error.h"

namespace parlix {

class ClipboardAccessBehaviorProviding;

// Holds the desktop and the queue its input runs on. Sending and typing run, one at a
// time, on that input queue (a strand on a worker pool: they block for the few
// milliseconds between key events); the calls may come from any task.
class CursorPaster {
 public:
  enum class PasteRoute {
    commandV,     // the paste shortcut: Ctrl+V, Ctrl+Shift+V in terminals
    appleScript,  // the focused field's own paste through the accessibility bus
  };

  class PasteError : public Error {
   public:
    enum class Case { accessibilityDenied, clipboardFailed, appleScriptFailed, eventCreationFailed, noEffect, clipboardChangedBeforePaste };
    explicit PasteError(Case errorCase);
    Case errorCase() const { return case_; }
    static std::string description(Case errorCase);

   private:
    Case case_;
  };

  CursorPaster(InjectionDesktop& desktop, std::function<bool()> isTrusted, asio::any_io_executor inputQueue);

  // The whole paste for callers without a lease of their own (onboarding): lease, send,
  // restore after `restoreDelayMs` when restoring. Throws PasteError.
  awaitable<PasteRoute> paste(std::string text, bool restoreClipboard, int64_t restoreDelayMs, PasteRoute route,
                              ClipboardAccessBehaviorProviding& accessProvider);
  // Sends the paste to whatever has the keyboard focus; throws accessibilityDenied,
  // eventCreationFailed or appleScriptFailed.
  awaitable<PasteRoute> sendPaste(PasteRoute route);
  // Types the text in chunks of at most 20 UTF-16 units, never splitting a character's
  // surrogate pair; throws eventCreationFailed. Chunks already typed stay typed.
  awaitable<void> typeUnicode(std::string text);

  const asio::any_io_executor& inputQueue() const { return inputQueue_; }

  // A caret rectangle is usable when it is not null and every component is finite.
  static bool isFiniteRect(const platform::Rect& rect) { return !rect.isNull() && rect.isFinite(); }

  // The caret text adjustment: fits a text to the characters around the caret. An
  // absent neighbour is unknown and switches off the rules that need it; an empty one
  // means the caret is at the start (before) or the end (after). Pure.
  static std::string prepareForInsertion(std::string_view text, const std::optional<std::string>& before,
                                         const std::optional<std::string>& after);
  static std::string trimBoundaryPunctuation(std::string_view text, const std::optional<std::string>& before,
                                             const std::optional<std::string>& after);
  static std::string adjustSpacing(std::string_view text, const std::optional<std::string>& before);
  static bool startsWithMarkdownBlock(std::string_view text);
  static bool isCJK(std::string_view character);

  // The typing chunks of a text: at most `units` UTF-16 units each.
  static std::vector<std::string> unicodeChunks(std::string_view text, int64_t units = 20);

 private:
  awaitable<void> postPasteChord();
  awaitable<void> pasteThroughAccessibility();

  InjectionDesktop& desktop_;
  std::function<bool()> isTrusted_;
  asio::any_io_executor inputQueue_;
};

}  // namespace parlix
