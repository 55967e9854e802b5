// Paste shortcuts, the accessibility paste and typed text.
#include "Parlix/Input/CursorPaster.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <fmt/format.h>

#include "Parlix/Input/ClipboardLease.h"
#include "Parlix/Input/FocusedAppSnapshot.h"
#include "Parlix/Input/TargetAppClassifier.h"
#include "Platform/Desktop/TextOffsets.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Offload.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

constexpr auto kBeforeChord = std::chrono::milliseconds(15);
constexpr auto kChordGap = std::chrono::milliseconds(20);

awaitable<void> sleepFor(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::as_tuple(use_awaitable));
}

}  // namespace

CursorPaster::PasteError::PasteError(Case errorCase) : Error(description(errorCase)), case_(errorCase) {}

std::string CursorPaster::PasteError::description(Case errorCase) {
  switch (errorCase) {
    case Case::accessibilityDenied:
      return "Accessibility permission required for pasting";
    case Case::clipboardFailed:
      return "Failed to copy text to clipboard";
    case Case::appleScriptFailed:
      return "AppleScript paste failed";
    case Case::eventCreationFailed:
      return "Failed to create CGEvent for paste";
    case Case::noEffect:
      return "Paste command had no effect";
    case Case::clipboardChangedBeforePaste:
      return "Clipboard changed before paste";
  }
  return {};
}

CursorPaster::CursorPaster(InjectionDesktop& desktop, std::function<bool()> isTrusted, asio::any_io_executor inputQueue)
    : desktop_(desktop), isTrusted_(std::move(isTrusted)), inputQueue_(std::move(inputQueue)) {}

awaitable<CursorPaster::PasteRoute> CursorPaster::paste(std::string text, bool restoreClipboard, int64_t restoreDelayMs,
                                                        PasteRoute route, ClipboardAccessBehaviorProviding& accessProvider) {
  if (!isTrusted_()) throw PasteError(PasteError::Case::accessibilityDenied);
  if (text.empty()) {
    AppLogger::app().warning("Attempted to paste empty text");
    co_return PasteRoute::commandV;
  }
  const int64_t delay = restoreClipboard ? restoreDelayMs : 0;
  platform::Clipboard& clipboard = desktop_.clipboard;
  // g++ 12 destroys a capturing lambda written inside a co_await expression twice: name them.
  auto acquire = [&clipboard, text, restoreClipboard, &accessProvider] {
    return ClipboardLease::acquire(clipboard, text, std::nullopt, restoreClipboard, accessProvider);
  };
  auto lease = co_await shielded(offload(inputQueue_, std::move(acquire)));
  if (!lease) throw PasteError(PasteError::Case::clipboardFailed);
  auto ownership = [lease] { return lease->stillOwnsPasteboard(); };
  auto restore = [lease] { return lease->restoreOriginal(); };
  if (!(co_await shielded(offload(inputQueue_, ownership)))) {
    if (restoreClipboard) co_await shielded(offload(inputQueue_, restore));
    throw PasteError(PasteError::Case::clipboardChangedBeforePaste);
  }
  PasteRoute sent = route;
  std::exception_ptr failure;
  try {
    sent = co_await sendPaste(route);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (restoreClipboard) co_await shielded(offload(inputQueue_, restore));
    std::rethrow_exception(failure);
  }
  AppLogger::app().info(fmt::format("{}{} chars", sent == PasteRoute::commandV ? "Pasted via ⌘V fallback: " : "Pasted via AppleScript fallback: ",
                                    UnicodeText::characterCount(text)));
  if (delay > 0) lease->scheduleRestore(inputQueue_, delay);
  co_return sent;
}

awaitable<CursorPaster::PasteRoute> CursorPaster::sendPaste(PasteRoute route) {
  if (!isTrusted_()) throw PasteError(PasteError::Case::accessibilityDenied);
  if (route == PasteRoute::appleScript) {
    co_await pasteThroughAccessibility();
    co_return PasteRoute::appleScript;
  }
  co_await postPasteChord();
  co_return PasteRoute::commandV;
}

awaitable<void> CursorPaster::postPasteChord() {
  co_await sleepFor(kBeforeChord);
  // Terminals read Ctrl+V as a control character and paste with Ctrl+Shift+V.
  auto front = FocusedAppSnapshot::frontmost(desktop_.windows);
  const platform::PasteChord chord = TargetAppClassifier::isTerminal(front ? front->bundleId : std::nullopt)
                                         ? platform::PasteChord::controlShiftV
                                         : platform::PasteChord::controlV;
  platform::Keyboard& keyboard = desktop_.keyboard;
  auto press = [&keyboard, chord] { return keyboard.sendChord(chord, kChordGap); };
  const bool sent = co_await shielded(offload(inputQueue_, std::move(press)));
  if (!sent) throw PasteError(PasteError::Case::eventCreationFailed);
}

awaitable<void> CursorPaster::pasteThroughAccessibility() {
  platform::Accessibility& accessibility = desktop_.accessibility;
  auto pasteIntoFocused = [&accessibility] {
    auto focused = accessibility.focusedElement();
    if (!focused) return false;
    auto caret = accessibility.caretOffset(*focused);
    if (auto selection = accessibility.selection(*focused)) {
      // A paste replaces the selection, as the shortcut's paste does.
      if (!accessibility.deleteText(*focused, selection->location, selection->location + selection->length)) return false;
      caret = selection->location;
    }
    return caret && accessibility.pasteText(*focused, *caret);
  };
  const bool pasted = co_await perform(accessibility, std::move(pasteIntoFocused));
  if (!pasted) throw PasteError(PasteError::Case::appleScriptFailed);
}

std::vector<std::string> CursorPaster::unicodeChunks(std::string_view text, int64_t units) {
  std::vector<std::string> chunks;
  std::string current;
  int64_t length = 0;
  for (char32_t scalar : UnicodeText::scalars(text)) {
    const int64_t width = scalar >= 0x10000 ? 2 : 1;
    if (!current.empty() && length + width > units) {
      chunks.push_back(std::move(current));
      current.clear();
      length = 0;
    }
    current += UnicodeText::utf8(scalar);
    length += width;
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

awaitable<void> CursorPaster::typeUnicode(std::string text) {
  if (!desktop_.keyboard.isAvailable()) throw PasteError(PasteError::Case::eventCreationFailed);
  platform::Keyboard& keyboard = desktop_.keyboard;
  for (auto& chunk : unicodeChunks(text)) {
    auto type = [&keyboard, chunk] { return keyboard.typeText(chunk); };
    const bool typed = co_await shielded(offload(inputQueue_, std::move(type)));
    if (!typed) throw PasteError(PasteError::Case::eventCreationFailed);
  }
}

}  // namespace parlix
