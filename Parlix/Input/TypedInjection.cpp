// Text delivered as key presses: at full speed when asked for, or paced for a remote
// desktop after its paste failed.
#include <fmt/format.h>

#include "Parlix/Input/DefaultTextInjectionService.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

constexpr const char* kTooLong = "Text too long for paced typing";

}  // namespace

awaitable<TextInjectionResult> DefaultTextInjectionService::injectViaTypedUnicode(std::string text, RemoteTypingProfile profile,
                                                                                  InjectionTargetClass targetClass,
                                                                                  InjectionStrategy strategy) {
  TextInjectionResult::Fields fields{.success = false,
                                     .text = text,
                                     .usedStrategy = strategy,
                                     .resultStatus = InjectionResultStatus::failed,
                                     .targetClass = targetClass,
                                     .contentVerified = false};
  if (static_cast<int64_t>(UnicodeText::characterCount(text)) > profile.maxChars) {
    fields.error = kTooLong;
    co_return TextInjectionResult::make(std::move(fields));
  }
  if (profile.startDelayMs > 0) co_await sleepMs(profile.startDelayMs);
  std::optional<std::string> failure;
  for (const std::string& chunk : profile.chunks(text)) {
    if (co_await isCancelled()) {
      failure = "cancelled";
      break;
    }
    try {
      co_await shielded(paster_.typeUnicode(chunk));
    } catch (const std::exception& error) {
      failure = error.what();
      break;
    }
    // Keys went out: from here a failure leaves part of the text in the target.
    if (!fields.pasteSentAt) fields.pasteSentAt = std::chrono::system_clock::now();
    const int64_t pause = profile.delayAfterChunkMs(chunk);
    if (pause >= 1) co_await sleepMs(pause);
  }
  if (!failure && (co_await isCancelled())) failure = "cancelled";
  if (failure) {
    fields.error = failure;
    co_return TextInjectionResult::make(std::move(fields));
  }
  fields.success = true;
  fields.resultStatus = InjectionResultStatus::sentUnverified;
  co_return TextInjectionResult::make(std::move(fields));
}

awaitable<TextInjectionResult> DefaultTextInjectionService::injectViaRemoteClipboardThenTyping(
    std::string text, TextInjectionConfig config, RemoteTypingProfile profile, std::optional<InjectionTargetSnapshot> target,
    InjectionTargetClass targetClass) {
  TextInjectionResult pasted =
      co_await injectViaClipboardPaste(text, config, InjectionStrategy::commandV, target, targetClass, std::nullopt);
  if (pasted.success || pasted.error == "target_focus_changed") co_return pasted;
  const auto characters = static_cast<int64_t>(UnicodeText::characterCount(text));
  if (characters <= profile.maxChars) {
    co_return co_await injectViaTypedUnicode(text, profile, targetClass, InjectionStrategy::remoteSlowTyping);
  }
  AppLogger::injection().warning(
      fmt::format("[INJECTION] remote_typing_skipped remoteFallbackSkipped=text_too_long chars={} max={}", characters, profile.maxChars));
  co_return TextInjectionResult::make({.success = false,
                                       .text = text,
                                       .usedStrategy = InjectionStrategy::remoteSlowTyping,
                                       .error = kTooLong,
                                       .resultStatus = InjectionResultStatus::failed,
                                       .targetClass = targetClass,
                                       .contentVerified = false});
}

}  // namespace parlix
