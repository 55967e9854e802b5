// The injection run: target, plan, permission gate, strategy, summary line; and the
// copy-only strategy.
#include "Parlix/Input/DefaultTextInjectionService.h"

#include <boost/asio/as_tuple.hpp>
#include <fmt/format.h>

#include "Parlix/Input/TargetAppClassifier.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

std::string boolText(bool value) { return value ? "true" : "false"; }
std::string boolText(const std::optional<bool>& value) { return value ? boolText(*value) : "nil"; }

}  // namespace

DefaultTextInjectionService::DefaultTextInjectionService(asio::any_io_executor executor, InjectionDesktop desktop,
                                                         std::function<bool()> isAccessibilityTrusted, Options options)
    : queue_(executor, "com.tovan.parlix.text-injection"),
      input_(executor, "com.tovan.parlix.text-injection.input"),
      desktop_(desktop),
      isAccessibilityTrusted_(std::move(isAccessibilityTrusted)),
      options_(options),
      paster_(desktop_, isAccessibilityTrusted_, input_.executor()),
      accessProvider_(SystemClipboardAccessBehaviorProvider::system()) {
  AppLogger::app().info("DefaultTextInjectionService initialized");
}

awaitable<TextInjectionResult> DefaultTextInjectionService::injectText(std::string text, TextInjectionConfig config,
                                                                       std::optional<InjectionTargetSnapshot> target) {
  auto self = shared_from_this();
  co_return co_await onQueue(queue_, self->doInject(std::move(text), std::move(config), std::move(target)));
}

int64_t DefaultTextInjectionService::scaled(int64_t ms) const {
  return static_cast<int64_t>(static_cast<double>(ms) * options_.timeScale);
}

awaitable<void> DefaultTextInjectionService::sleepMs(int64_t ms) {
  const int64_t wait = scaled(ms);
  if (wait < 1) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(wait));
  // An interrupted wait counts as elapsed.
  co_await timer.async_wait(asio::as_tuple(use_awaitable));
}

awaitable<bool> DefaultTextInjectionService::isCancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

DefaultTextInjectionService::InputSourceInfo DefaultTextInjectionService::readInputSource() {
  const platform::InputSource source = desktop_.windows.inputSource();
  return {source.identifier, source.name, source.asciiCapable};
}

awaitable<TextInjectionResult> DefaultTextInjectionService::doInject(std::string text, TextInjectionConfig config,
                                                                     std::optional<InjectionTargetSnapshot> target) {
  // Waits inside an injection run to their end; steps ask for cancellation themselves.
  co_await asio::this_coro::throw_if_cancelled(false);
  const InputSourceInfo inputSource = readInputSource();

  if (text.empty()) {
    AppLogger::app().warning("Attempted to inject empty text");
    TextInjectionResult result = TextInjectionResult::make({.success = false,
                                                            .text = text,
                                                            .usedStrategy = config.strategy,
                                                            .error = "Text is empty",
                                                            .resultStatus = InjectionResultStatus::failed,
                                                            .contentVerified = false});
    logInjectionSummary(result, target, target ? target->targetClass : InjectionTargetClass::unknown(), std::nullopt, inputSource);
    co_return result;
  }

  InjectionTargetClass targetClass = InjectionTargetClass::unknown();
  if (target) {
    targetClass = target->targetClass;
  } else if (isAccessibilityTrusted_()) {
    target = co_await InjectionTargetSnapshot::captureCurrent(desktop_, true, std::nullopt, std::nullopt);
    if (target) targetClass = target->targetClass;
  }

  const InjectionPlan plan = makeInjectionPlan(text, config, targetClass);
  if (plan.execution.kind != InjectionExecutionStrategy::Kind::clipboardOnly && !isAccessibilityTrusted_()) {
    AppLogger::app().warning("Accessibility permission not granted; injection failed without clipboard fallback");
    TextInjectionResult result = TextInjectionResult::make(
        {.success = false,
         .text = text,
         .usedStrategy = plan.execution.mappedStrategy(),
         .error = CursorPaster::PasteError::description(CursorPaster::PasteError::Case::accessibilityDenied),
         .resultStatus = InjectionResultStatus::failed,
         .targetClass = targetClass,
         .contentVerified = false});
    logInjectionSummary(result, target, targetClass, plan, inputSource);
    co_return result;
  }

  TextInjectionResult result = co_await executePlan(text, config, plan, target, targetClass);
  logInjectionSummary(result, target, targetClass, plan, inputSource);
  co_return result;
}

awaitable<TextInjectionResult> DefaultTextInjectionService::executePlan(const std::string& text, const TextInjectionConfig& config,
                                                                        const InjectionPlan& plan,
                                                                        const std::optional<InjectionTargetSnapshot>& target,
                                                                        const InjectionTargetClass& targetClass) {
  using Kind = InjectionExecutionStrategy::Kind;
  switch (plan.execution.kind) {
    case Kind::clipboardPaste:
      co_return co_await injectViaClipboardPaste(text, config, plan.execution.pasteRoute, target, targetClass, std::nullopt);
    case Kind::remoteClipboardThenSlowTyping:
      co_return co_await injectViaRemoteClipboardThenTyping(text, config, plan.execution.profile, target, targetClass);
    case Kind::typedUnicode:
      co_return co_await injectViaTypedUnicode(text, plan.execution.profile, targetClass, InjectionStrategy::unicodeKeystroke);
    case Kind::axWriteThenVerify:
      co_return co_await injectViaAXWrite(text, config, target, targetClass);
    case Kind::clipboardOnly:
      co_return co_await copyToClipboardOnly(text, false, 0, targetClass);
  }
  co_return co_await copyToClipboardOnly(text, false, 0, targetClass);
}

awaitable<TextInjectionResult> DefaultTextInjectionService::copyToClipboardOnly(std::string text, bool preserveClipboard,
                                                                                int64_t restoreDelayMs, InjectionTargetClass targetClass) {
  const int64_t delay = preserveClipboard ? restoreDelayMs : 0;
  platform::Clipboard& clipboard = desktop_.clipboard;
  auto executor = input_.executor();
  auto copy = [&clipboard, executor, text, delay] { return ClipboardLease::copyPlainText(clipboard, executor, text, delay); };
  auto receipt = co_await onInput(std::move(copy));
  if (receipt) {
    AppLogger::app().info(fmt::format("Text copied to clipboard: {} chars (restoreAfterMs: {}, token: {})",
                                      UnicodeText::characterCount(text), delay, receipt->token));
    co_return TextInjectionResult::make({.success = true,
                                         .text = text,
                                         .usedStrategy = InjectionStrategy::clipboard,
                                         .resultStatus = InjectionResultStatus::copiedToClipboard,
                                         .targetClass = targetClass,
                                         .clipboardRestored = receipt->restoreScheduled,
                                         .contentVerified = false,
                                         .plainTextClipboard = true});
  }
  AppLogger::app().error("Failed to copy text to clipboard");
  co_return TextInjectionResult::make({.success = false,
                                       .text = text,
                                       .usedStrategy = InjectionStrategy::clipboard,
                                       .error = "Failed to copy to clipboard",
                                       .resultStatus = InjectionResultStatus::failed,
                                       .targetClass = targetClass,
                                       .contentVerified = false});
}

void DefaultTextInjectionService::logInjectionSummary(const TextInjectionResult& result,
                                                      const std::optional<InjectionTargetSnapshot>& target,
                                                      const InjectionTargetClass& targetClass, const std::optional<InjectionPlan>& plan,
                                                      const InputSourceInfo& inputSource) const {
  std::string name = "nil";
  if (inputSource.localizedName) {
    name = "\"";
    for (char c : *inputSource.localizedName) name += c == '"' ? std::string("\\\"") : std::string(1, c);
    name += "\"";
  }
  const std::string line = fmt::format(
      "[INJECTION] summary bundleId={} targetClass={} selectedStrategy={} finalStatus={} verified={} contentVerified={} "
      "caretVerified={} clipboardRestored={} plainTextClipboard={} restoreScheduledAfterPaste={} inputSourceId={} "
      "inputSourceName={} inputSourceAsciiCapable={} chars={} reason={}",
      target && target->bundleId ? *target->bundleId : "nil", targetClass.description(),
      plan ? plan->execution.label() : std::string(kInjectionStrategyTable.raw(result.usedStrategy)),
      kInjectionResultStatusTable.raw(result.resultStatus), boolText(result.verified()), boolText(result.contentVerified),
      boolText(result.caretVerified), boolText(result.clipboardRestored), boolText(result.plainTextClipboard),
      boolText(result.restoreScheduledAfterPaste), inputSource.identifier.value_or("nil"), name, boolText(inputSource.asciiCapable),
      UnicodeText::characterCount(result.text), plan ? plan->reason : "none");
  AppLogger::injection().notice(line, LogTier::p0);
}

}  // namespace parlix
