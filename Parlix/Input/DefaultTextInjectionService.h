// The text injection service: settles the target, plans, and delivers the text by
// accessibility write with read-back, clipboard paste with landing checks and an exact
// clipboard restore, or typed keys; then logs one summary line.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Parlix/Input/AXTextInsertionPlan.h"
#include "Parlix/Input/ClipboardAccessBehavior.h"
#include "Parlix/Input/ClipboardLease.h"
#include "Parlix/Input/CursorPaster.h"
#include "Parlix/Input/InjectionDesktop.h"
#include "Parlix/Input/InjectionPlan.h"
#include "Parlix/Input/PastePolicy.h"
#include "Parlix/Input/RichMarkdownPaste.h"
#include "Parlix/Input/TextInjectionService.h"
#include "Platform/Desktop/WindowSystem.h"
#include "Shared/Foundation/Offload.h"
#include "Shared/Foundation/SerialQueue.h"

namespace parlix {

// Lives on its queue (one call's synchronous stretch at a time; calls interleave at their
// waits, nothing orders two injections). Clipboard and key work runs on a second queue,
// the input queue, so that no two clipboard operations of the app overlap; accessibility
// work on the accessibility thread (InjectionDesktop.h). Create with std::make_shared:
// work that outlives a call keeps the service alive. The executor should have two
// threads or more: input work blocks its thread between key events.
class DefaultTextInjectionService final : public TextInjectionService,
                                          public std::enable_shared_from_this<DefaultTextInjectionService> {
 public:
  // Whether the element with the focus is the target itself, another element of the
  // same identifier, role, subrole and window, or something else.
  enum class FocusGateOutcome { confirmed, sameContext, mismatch };

  struct Options {
    // Scales every fixed wait of the strategies (focus retries, landing checks, restore
    // delays); tests shorten them, the app keeps 1.
    double timeScale = 1.0;
  };

  DefaultTextInjectionService(asio::any_io_executor executor, InjectionDesktop desktop, std::function<bool()> isAccessibilityTrusted,
                              Options options);
  DefaultTextInjectionService(asio::any_io_executor executor, InjectionDesktop desktop, std::function<bool()> isAccessibilityTrusted)
      : DefaultTextInjectionService(std::move(executor), desktop, std::move(isAccessibilityTrusted), Options{}) {}

  // Any thread.
  awaitable<TextInjectionResult> injectText(std::string text, TextInjectionConfig config,
                                            std::optional<InjectionTargetSnapshot> target) override;
  using TextInjectionService::injectText;
  bool checkAccessibilityPermission() override { return isAccessibilityTrusted_(); }
  awaitable<std::optional<FocusedFieldSnapshot>> readFocusedFieldText() override;
  awaitable<std::optional<FocusedFieldSnapshot>> readFieldText(InjectionTargetSnapshot target) override;

  const SerialQueue& queue() const { return queue_; }
  const SerialQueue& inputQueue() const { return input_; }

  // The copy-only strategy (the text stays on the clipboard). On queue.
  awaitable<TextInjectionResult> copyToClipboardOnly(std::string text, bool preserveClipboard, int64_t restoreDelayMs,
                                                     InjectionTargetClass targetClass);

 private:
  struct InputSourceInfo {
    std::optional<std::string> identifier;
    std::optional<std::string> localizedName;
    std::optional<bool> asciiCapable;
  };
  // The focus gate's answer: the application in front before it (when it was neither
  // the target's nor ours) and whether to fall back to an untargeted paste.
  struct GateResult {
    std::optional<int32_t> previousFrontPID;
    bool fallBack = false;
  };
  // How the main part of a paste ended.
  struct PasteOutcome {
    enum class Kind { sent, failed, frontmostChanged };
    Kind kind = Kind::failed;
    std::optional<ClipboardLease> lease;
    CursorPaster::PasteRoute route = CursorPaster::PasteRoute::commandV;
    std::string error;
    std::optional<bool> clipboardRestored;
    bool plainTextClipboard = false;
  };

  awaitable<TextInjectionResult> doInject(std::string text, TextInjectionConfig config, std::optional<InjectionTargetSnapshot> target);
  awaitable<TextInjectionResult> executePlan(const std::string& text, const TextInjectionConfig& config, const InjectionPlan& plan,
                                             const std::optional<InjectionTargetSnapshot>& target, const InjectionTargetClass& targetClass);
  void logInjectionSummary(const TextInjectionResult& result, const std::optional<InjectionTargetSnapshot>& target,
                           const InjectionTargetClass& targetClass, const std::optional<InjectionPlan>& plan,
                           const InputSourceInfo& inputSource) const;

  // Accessibility write (AXWrite.cpp).
  awaitable<TextInjectionResult> injectViaAXWrite(std::string text, TextInjectionConfig config,
                                                  std::optional<InjectionTargetSnapshot> target, InjectionTargetClass targetClass);
  AXTextWriteOutcome writeAndVerifyAX(const std::string& text, const TextInjectionConfig& config,
                                      const std::optional<InjectionTargetSnapshot>& target, bool cancelled);
  AXTextWriteOutcome writeValueAndVerify(const std::string& text, const AccessibleElement& element);

  // Clipboard paste (ClipboardPaste.cpp).
  awaitable<TextInjectionResult> injectViaClipboardPaste(std::string text, TextInjectionConfig config, InjectionStrategy strategy,
                                                         std::optional<InjectionTargetSnapshot> target, InjectionTargetClass targetClass,
                                                         std::optional<int32_t> frontPIDBefore);
  awaitable<bool> canProceedWithPaste(bool requireFocus, const std::optional<InjectionTargetSnapshot>& target);
  TextInjectionResult makePasteFailureResult(const std::string& text, InjectionStrategy strategy, const InjectionTargetClass& targetClass);
  awaitable<PasteOutcome> pasteOnInputQueue(std::string text, std::optional<InjectionTargetSnapshot> target,
                                            std::optional<RichMarkdownPaste::Surface> surface, bool focusRequired,
                                            CursorPaster::PasteRoute route);
  // Restores the lease `restoreDelayMs` after the paste (scaled), once the target has
  // fetched the pasted content or a grace period has passed.
  awaitable<std::optional<bool>> restoreAfterPaste(const ClipboardLease& lease, int64_t restoreDelayMs,
                                                   std::chrono::steady_clock::time_point pasteSent);
  // Waits (bounded) until the target has fetched the pasted content and handled what it
  // was sent, so that a read-back sees the paste rather than the moment before it.
  awaitable<void> awaitPasteConsumed(const ClipboardLease& lease);
  awaitable<void> restoreLater(ClipboardLease lease, int64_t restoreDelayMs, std::chrono::steady_clock::time_point pasteSent);

  // Focus gate, activation and front restore (FocusGate.cpp).
  awaitable<GateResult> focusGate(const std::optional<InjectionTargetSnapshot>& target);
  awaitable<bool> ensureTargetFocused(const std::optional<InjectionTargetSnapshot>& target);
  awaitable<void> activateTarget(const std::optional<InjectionTargetSnapshot>& target);
  bool activateApplication(int32_t pid);
  FocusGateOutcome sameContextOutcome(const InjectionTargetSnapshot& target);
  awaitable<bool> restoreOriginalSelection(const std::optional<InjectionTargetSnapshot>& target);
  void scheduleFrontRestore(std::optional<int32_t> pid, const std::optional<InjectionTargetSnapshot>& target, int64_t afterMs,
                            bool cancelled);
  awaitable<void> restoreFrontApplication(std::optional<int32_t> pid, int64_t afterMs, std::optional<InjectionTargetSnapshot> target);

  // Typed keys (TypedInjection.cpp).
  awaitable<TextInjectionResult> injectViaTypedUnicode(std::string text, RemoteTypingProfile profile, InjectionTargetClass targetClass,
                                                       InjectionStrategy strategy);
  awaitable<TextInjectionResult> injectViaRemoteClipboardThenTyping(std::string text, TextInjectionConfig config,
                                                                    RemoteTypingProfile profile,
                                                                    std::optional<InjectionTargetSnapshot> target,
                                                                    InjectionTargetClass targetClass);

  // Landing checks (PasteVerification.cpp).
  AXTextVerification verifyPasteLanding(const AXTextInsertionPlan& plan, const std::optional<InjectionTargetSnapshot>& target);
  static AXTextVerification classifyLanding(const AXTextInsertionPlan& plan, const std::optional<std::string>& observedValue,
                                            const std::optional<AXTextSelectionRange>& observedRange);
  static AXTextVerification classifyLandingLeniently(const AXTextInsertionPlan& plan, const std::optional<std::string>& observedValue,
                                                     const std::optional<AXTextSelectionRange>& observedRange);
  awaitable<bool> retryPasteFromLease(const ClipboardLease& lease, CursorPaster::PasteRoute route);
  bool selectStaleClipboardText(const AXTextInsertionPlan& plan, const InjectionTargetSnapshot& target,
                                const std::optional<std::string>& originalText);
  awaitable<TextInjectionResult> verifyInline(std::string text, TextInjectionConfig config, InjectionTargetSnapshot target,
                                              InjectionTargetClass targetClass, AXTextInsertionPlan plan, ClipboardLease lease,
                                              CursorPaster::PasteRoute route, PastePolicyMode policy,
                                              std::optional<int32_t> previousFrontPID, TextInjectionResult::Time pasteSentAt,
                                              std::chrono::steady_clock::time_point pasteSent);
  awaitable<void> runDeferredVerification(ClipboardLease lease, AXTextInsertionPlan plan, InjectionTargetSnapshot target,
                                          int64_t verificationDelayMs, int64_t restoreDelayMs,
                                          std::chrono::steady_clock::time_point pasteSent, CursorPaster::PasteRoute route);
  void observeRichPasteOutcome(const std::string& text, const std::optional<InjectionTargetSnapshot>& target,
                               const std::optional<RichMarkdownPaste::Surface>& surface);

  // Field reading (FieldReading.cpp).
  template <class F>
  awaitable<std::invoke_result_t<F&>> performObservation(F work) {
    return perform(desktop_.accessibility, std::move(work));
  }

  // Waits `ms` (scaled); an interrupted wait counts as elapsed.
  awaitable<void> sleepMs(int64_t ms);
  int64_t scaled(int64_t ms) const;
  // Whether the awaiting caller asked the injection to stop.
  static awaitable<bool> isCancelled();
  // Runs blocking clipboard or key work on the input queue.
  template <class F>
  awaitable<std::invoke_result_t<F&>> onInput(F work);
  InputSourceInfo readInputSource();

  SerialQueue queue_;
  SerialQueue input_;
  InjectionDesktop desktop_;
  std::function<bool()> isAccessibilityTrusted_;
  Options options_;
  CursorPaster paster_;
  SystemClipboardAccessBehaviorProvider accessProvider_;
};

template <class F>
awaitable<std::invoke_result_t<F&>> DefaultTextInjectionService::onInput(F work) {
  co_return co_await shielded(offload(input_.executor(), std::move(work)));
}

}  // namespace parlix
