// The injection service against a scripted desktop: every strategy's main path, the
// landing checks and their retry and repair, the clipboard given back exactly (and never
// over a newer copy), the focus gate, typing limits, cancellation, and field reading.
#include "Parlix/Input/DefaultTextInjectionService.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <gtest/gtest.h>

#include "tests/Support/FakeDesktop.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardEntry;
using FieldPtr = test::FakeDesktop::FieldPtr;

constexpr int32_t kOwnPid = 1;
constexpr int32_t kEditor = 200;
constexpr int32_t kOther = 300;

const std::vector<ClipboardEntry> kUserClipboard{
    {"UTF8_STRING", "the user's text"}, {"text/html", "<b>the user's</b> text"}, {"image/png", std::string("\x89PNG\0\x01", 6)}};

class TextInjectionServiceTest : public ::testing::Test {
 protected:
  explicit TextInjectionServiceTest(double timeScale = 0.01) {
    desktop.setApplication(kEditor, "org.gnome.TextEditor");
    desktop.setApplication(kOther, "org.example.Other");
    desktop.userCopies(kUserClipboard);
    service = std::make_shared<DefaultTextInjectionService>(io.get_executor(), injection, [this] { return trusted; },
                                                            DefaultTextInjectionService::Options{timeScale});
  }

  // A single-line field of the editor with the focus, its application in front.
  FieldPtr focusedEntry(std::string text) {
    auto field = desktop.addField(kEditor, "entry", std::move(text));
    desktop.focus(field);
    desktop.rememberFocus(field);
    return field;
  }

  TextInjectionResult inject(std::string text, TextInjectionConfig config = {},
                             std::optional<InjectionTargetSnapshot> target = std::nullopt) {
    return test::runSync(io, service->injectText(std::move(text), std::move(config), std::move(target)));
  }
  std::optional<InjectionTargetSnapshot> capture() {
    return test::runSync(io, InjectionTargetSnapshot::captureCurrent(injection, true, std::nullopt, std::nullopt));
  }
  // Lets the work an injection left running (restores, deferred checks) finish.
  void settle(std::chrono::milliseconds limit = 300ms) {
    io.restart();
    io.run_for(limit);
  }

  std::shared_ptr<test::LogRecorder> log = test::LogRecorder::install();
  asio::io_context io;
  test::FakeDesktop desktop;
  InjectionDesktop injection{desktop, desktop, desktop, desktop, kOwnPid};
  bool trusted = true;
  std::shared_ptr<DefaultTextInjectionService> service;
};

TEST_F(TextInjectionServiceTest, AnEmptyTextFailsAtOnceWithoutCapturingAndStillLogsItsSummary) {
  auto field = focusedEntry("Hello");
  auto result = inject("");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "Text is empty");
  EXPECT_EQ(field->reads, 0) << "no target was captured";
  EXPECT_EQ(log->count("Attempted to inject empty text"), 1u);
  EXPECT_EQ(log->count("[INJECTION] summary bundleId=nil targetClass=unknown selectedStrategy=commandV finalStatus=failed"), 1u);
  EXPECT_EQ(log->count("reason=none"), 1u);
}

TEST_F(TextInjectionServiceTest, WithoutPermissionADictationFailsWhileACopyRequestStillCopies) {
  focusedEntry("Hello");
  trusted = false;
  auto dictation = inject("dictated");
  EXPECT_FALSE(dictation.success);
  EXPECT_EQ(dictation.error, "Accessibility permission required for pasting");
  EXPECT_EQ(dictation.usedStrategy, InjectionStrategy::commandV);
  EXPECT_EQ(dictation.targetClass, InjectionTargetClass::unknown());
  EXPECT_EQ(desktop.clipboardWrites, 0);

  TextInjectionConfig copy;
  copy.strategy = InjectionStrategy::clipboard;
  auto copied = inject("dictated", copy);
  EXPECT_TRUE(copied.success);
  EXPECT_EQ(copied.resultStatus, InjectionResultStatus::copiedToClipboard);
  EXPECT_TRUE(copied.plainTextClipboard);
  EXPECT_EQ(desktop.readText(0ms), "dictated");
  settle();
  EXPECT_EQ(desktop.readText(0ms), "dictated") << "a copy stays on the clipboard";
}

TEST_F(TextInjectionServiceTest, AVerifiableFieldIsWrittenOverItsSelectionAndReadBack) {
  auto field = focusedEntry("Hello world");
  field->selection = platform::TextRange{6, 5};
  desktop.inputSourceName = R"(German "nodeadkeys")";
  auto result = inject("there 🎉");
  EXPECT_EQ(*field->text, "Hello there 🎉");
  EXPECT_EQ(field->caret, 14);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.usedStrategy, InjectionStrategy::axWriteThenVerify);
  EXPECT_EQ(result.resultStatus, InjectionResultStatus::verifiedCorrect);
  EXPECT_TRUE(result.verified());
  EXPECT_EQ(result.targetClass, InjectionTargetClass::nativeAX(true));
  EXPECT_EQ(desktop.chords, 0);
  EXPECT_EQ(desktop.clipboardWrites, 0) << "the clipboard is not touched";
  EXPECT_EQ(log->count("[INJECTION] summary bundleId=org.gnome.TextEditor targetClass=nativeAX(verifiable:true) "
                       "selectedStrategy=axWriteThenVerify finalStatus=verifiedCorrect verified=true contentVerified=true "
                       "caretVerified=true clipboardRestored=nil plainTextClipboard=false restoreScheduledAfterPaste=false "
                       "inputSourceId=us inputSourceName=\"German \\\"nodeadkeys\\\"\" inputSourceAsciiCapable=true chars=7 "
                       "reason=native_ax_verifiable"),
            1u);
}

TEST_F(TextInjectionServiceTest, AWriteThatDoesNotVerifyIsNeverReportedAsVerified) {
  auto stuck = focusedEntry("Hello");
  stuck->caretStuckAtZero = true;  // the caret always reads 0, where the text then goes
  auto contentOnly = inject("Hi, ");
  EXPECT_EQ(*stuck->text, "Hi, Hello");
  EXPECT_TRUE(contentOnly.success);
  EXPECT_EQ(contentOnly.resultStatus, InjectionResultStatus::sentUnverified);
  EXPECT_EQ(contentOnly.error, "caret_verification_failed");
  EXPECT_EQ(contentOnly.caretVerified, false);
  EXPECT_FALSE(contentOnly.verified());

  auto ignoring = focusedEntry("Hello");
  ignoring->ignoresWrites = true;
  auto failed = inject(" there");
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.error, "AX write verification failed");
  EXPECT_FALSE(failed.contentVerified);
  EXPECT_EQ(desktop.chords, 0) << "no paste after a write";
}

TEST_F(TextInjectionServiceTest, APasteIntoAMultiLineFieldIsVerifiedAndTheClipboardComesBackExactly) {
  auto field = desktop.addField(kEditor, "text", "first\n");
  field->multiLine = true;
  desktop.focus(field);
  auto result = inject("dictated *text*");
  EXPECT_EQ(*field->text, "first\ndictated *text*");
  EXPECT_EQ(result.usedStrategy, InjectionStrategy::commandV);
  EXPECT_EQ(result.resultStatus, InjectionResultStatus::verifiedCorrect);
  EXPECT_EQ(result.retryCount, 0);
  EXPECT_EQ(result.clipboardRestored, true);
  EXPECT_TRUE(result.pasteSentAt);
  EXPECT_EQ(desktop.sentChords, std::vector<platform::PasteChord>{platform::PasteChord::controlV});
  EXPECT_EQ(desktop.clipboardEntries(), kUserClipboard) << "every form of the user's content, byte for byte";
  EXPECT_EQ(log->count("[INJECTION] rich_paste surface=nativeRich editor=native rich=true"), 1u);
}

TEST_F(TextInjectionServiceTest, AFieldThatIgnoredThePasteGetsExactlyOneRetry) {
  auto field = focusedEntry("Hello ");
  field->refusesWrites = true;  // the write cannot even start: the paste takes over
  field->ignoresPaste = true;
  desktop.beforeChord = [&] {
    if (desktop.chords == 2) field->ignoresPaste = false;
  };
  auto result = inject("world");
  EXPECT_EQ(log->count("[INJECTION] ax_write_not_attempted reason=set_value_failed"), 1u);
  EXPECT_EQ(*field->text, "Hello world");
  EXPECT_EQ(desktop.chords, 2);
  EXPECT_EQ(result.retryCount, 1);
  EXPECT_EQ(result.resultStatus, InjectionResultStatus::verifiedCorrect);
  EXPECT_EQ(desktop.clipboardEntries(), kUserClipboard);
}

TEST_F(TextInjectionServiceTest, ADoubledPasteIsAMismatchWhileAFieldThatReformatsIsALanding) {
  const struct {
    const char* name;
    int pasteTimes;
    std::function<std::string(std::string)> reformat;
    bool contentVerified;
  } kCases[] = {
      {"doubled", 2, nullptr, false},
      {"reformatted", 1, [](std::string s) { return s + "\n"; }, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto field = desktop.addField(kEditor, "text", "a ");
    field->multiLine = true;
    field->pasteTimes = c.pasteTimes;
    field->reformat = c.reformat;
    desktop.focus(field);
    auto result = inject("word");
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.contentVerified, c.contentVerified);
    EXPECT_EQ(result.retryCount, 0) << "unverifiable fields get no retry";
  }
  EXPECT_EQ(log->count("[INJECTION] paste_verification_failed landing=mismatch retryCount=0 targetClass=nativeAX(verifiable:false)"), 1u);
}

TEST_F(TextInjectionServiceTest, ACopyBetweenTheLeaseAndTheKeystrokeAbortsThePasteAndKeepsTheUsersCopy) {
  auto field = desktop.addField(kEditor, "text", "");
  field->multiLine = true;
  desktop.focus(field);
  const std::vector<ClipboardEntry> newer{{"UTF8_STRING", "copied just now"}};
  desktop.afterClipboardWrite = [&] {
    desktop.afterClipboardWrite = nullptr;
    desktop.userCopies(newer);
  };
  auto result = inject("dictated");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "Clipboard changed before paste");
  EXPECT_EQ(result.clipboardRestored, false);
  EXPECT_EQ(desktop.chords, 0);
  EXPECT_EQ(desktop.clipboardEntries(), newer);
  EXPECT_EQ(*field->text, "");
}

TEST_F(TextInjectionServiceTest, ACopyMadeAfterThePasteIsNeverOverwrittenByTheRestore) {
  // No readable field: the paste returns at once and the restore comes later.
  desktop.setFront(kOther);
  auto result = inject("dictated");
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.resultStatus, InjectionResultStatus::sentUnverified);
  EXPECT_TRUE(result.restoreScheduledAfterPaste);
  EXPECT_FALSE(result.clipboardRestored);
  const std::vector<ClipboardEntry> newer{{"UTF8_STRING", "copied after the paste"}};
  desktop.userCopies(newer);
  settle();
  EXPECT_EQ(desktop.clipboardEntries(), newer);
  EXPECT_EQ(log->count("[INJECTION] clipboard_restore_skipped reason=user_changed_clipboard"), 1u);
  EXPECT_EQ(log->count("leaseChangeCount=2 currentChangeCount=3"), 1u);

  // Without a newer copy, the user's content is back once the restore delay is over.
  inject("again");
  EXPECT_EQ(desktop.readText(0ms), "again");
  settle();
  EXPECT_EQ(desktop.clipboardEntries(), newer);
}

TEST_F(TextInjectionServiceTest, AnInputCompletionIntoAFieldThatLostTheFocusFailsAndLeavesTheClipboardAlone) {
  auto field = focusedEntry("Hello");
  auto target = capture();
  ASSERT_TRUE(target);
  desktop.focus(desktop.addField(kEditor, "entry", "elsewhere"));
  auto result = inject(" world", TextInjectionConfig::inputCompletion(), target);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "target_focus_changed");
  EXPECT_EQ(desktop.clipboardWrites, 0);
  EXPECT_EQ(*field->text, "Hello");
}

TEST_F(TextInjectionServiceTest, TheGateBringsTheTargetBackAndLaterGivesTheFrontBack) {
  auto field = focusedEntry("Hello ");
  auto target = capture();
  ASSERT_TRUE(target);
  // The user went on to another application while the text was being recognised.
  auto other = desktop.addField(kOther, "entry", "");
  desktop.focus(other);
  desktop.rememberFocus(other);
  auto result = inject("world", {}, target);
  EXPECT_EQ(result.resultStatus, InjectionResultStatus::verifiedCorrect);
  EXPECT_EQ(*field->text, "Hello world");
  EXPECT_EQ(*other->text, "");
  settle();
  EXPECT_EQ(desktop.front(), kOther) << "the front went back to where the user had gone";
  EXPECT_EQ(log->count("[INJECTION] front_restored pid=300 bundleId=org.example.Other afterMs=0"), 1u);
}

TEST_F(TextInjectionServiceTest, AQuitTargetFallsBackToAPasteIntoWhateverHasTheFocusNow) {
  focusedEntry("old");
  auto target = capture();
  ASSERT_TRUE(target);
  desktop.setApplication(kEditor, std::nullopt);
  auto other = desktop.addField(kOther, "text", "");
  other->multiLine = true;
  desktop.focus(other);
  desktop.activationWorks = false;  // the editor has quit
  auto result = inject("landed", {}, target);
  EXPECT_EQ(log->count("[INJECTION] focus_gate_fallback reason=target_unreachable bundleId=org.gnome.TextEditor frontPIDBefore=300"), 1u);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(*other->text, "landed");
}

TEST_F(TextInjectionServiceTest, RequestedTypingTakesUpTo4000CharactersInChunks) {
  auto field = focusedEntry("");
  TextInjectionConfig typing;
  typing.strategy = InjectionStrategy::unicodeKeystroke;
  auto tooLong = inject(std::string(4001, 'x'), typing);
  EXPECT_FALSE(tooLong.success);
  EXPECT_EQ(tooLong.error, "Text too long for paced typing");
  EXPECT_TRUE(desktop.typedTexts.empty());

  auto typed = inject(std::string(4000, 'x'), typing);
  EXPECT_TRUE(typed.success);
  EXPECT_EQ(typed.resultStatus, InjectionResultStatus::sentUnverified);
  EXPECT_EQ(typed.usedStrategy, InjectionStrategy::unicodeKeystroke);
  EXPECT_EQ(*field->text, std::string(4000, 'x'));
  EXPECT_EQ(desktop.typedTexts.size(), 200u);
}

TEST_F(TextInjectionServiceTest, CitrixTypesSlowlyWhenItsPasteFailsButNotWhenTheFocusMoved) {
  desktop.setApplication(kEditor, "Wfica");
  auto field = desktop.addField(kEditor, "text", "");
  field->multiLine = true;
  desktop.focus(field);
  desktop.clipboardWriteFails = true;
  auto result = inject("over the link");
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.usedStrategy, InjectionStrategy::remoteSlowTyping);
  EXPECT_EQ(result.resultStatus, InjectionResultStatus::sentUnverified);
  EXPECT_EQ(*field->text, "over the link");

  auto target = capture();
  desktop.focus(desktop.addField(kEditor, "text", ""));
  TextInjectionConfig focused;
  focused.requiresFocusedTarget = true;
  auto lost = test::runSync(io, service->injectText("x", focused, target));
  EXPECT_EQ(lost.error, "target_focus_changed");
  EXPECT_EQ(desktop.typedTexts.size(), 1u) << "nothing typed where the focus went";
}

TEST_F(TextInjectionServiceTest, AStaleWebPasteIsRepairedInTheBackground) {
  desktop.setApplication(kEditor, "firefox");
  auto field = desktop.addField(kEditor, "entry", "Dear ");
  field->multiLine = true;
  field->pasteOverride = "the user's text";  // the page read the clipboard before our write showed
  desktop.focus(field);
  TextInjectionConfig deferred;
  deferred.deferVerification = true;
  auto result = inject("Alice", deferred);
  EXPECT_TRUE(result.success);
  EXPECT_TRUE(result.verificationDeferred);
  EXPECT_EQ(*field->text, "Dear the user's text");
  settle();
  EXPECT_EQ(*field->text, "Dear Alice");
  EXPECT_EQ(log->count("[INJECTION] deferred_verification contentVerified=true caretVerified=true landing=landed "
                       "repairAttempted=true repairSucceeded=true clipboardRestored=true"),
            1u);
  EXPECT_EQ(desktop.clipboardEntries(), kUserClipboard);
}

TEST_F(TextInjectionServiceTest, ReadingNeverTouchesAPasswordFieldAndFindsTextInAChild) {
  auto group = desktop.addField(kEditor, "panel", "");
  group->editable = false;
  auto child = desktop.addField(kEditor, "paragraph", "shown text", group);
  desktop.focus(group);
  auto read = test::runSync(io, service->readFocusedFieldText());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->fullText, "shown text");
  EXPECT_EQ(read->bundleIdentifier, "org.gnome.TextEditor");

  desktop.passwordFocused = true;
  EXPECT_FALSE(test::runSync(io, service->readFocusedFieldText()));
  EXPECT_EQ(child->reads, 1);
  desktop.passwordFocused = false;
  InjectionTargetSnapshot elementless;
  EXPECT_FALSE(test::runSync(io, service->readFieldText(elementless)));
  InjectionTargetSnapshot target;
  target.appPID = kEditor;
  target.element = platform::AccessibleElement(child);
  auto field = test::runSync(io, service->readFieldText(target));
  ASSERT_TRUE(field);
  EXPECT_EQ(field->bundleIdentifier, std::nullopt);
  EXPECT_EQ(field->role, "AXStaticText") << "from the reading when the target has none";
}

TEST_F(TextInjectionServiceTest, CaptureRefusesSecureInputAndPasswordFieldsAndFollowsAnotherProcesssPanel) {
  focusedEntry("Hello");
  int asked = 0;
  auto flipping = [&] { return asked++ > 0; };  // false first, true inside the capture
  EXPECT_FALSE(test::runSync(io, InjectionTargetSnapshot::captureCurrent(injection, false, std::nullopt, std::nullopt, flipping)));
  EXPECT_TRUE(test::runSync(io, InjectionTargetSnapshot::captureCurrent(injection, false, std::nullopt, "ORG.GNOME.TEXTEDITOR")));
  EXPECT_FALSE(test::runSync(io, InjectionTargetSnapshot::captureCurrent(injection, false, kOther, std::nullopt)));

  desktop.focus(desktop.addField(kEditor, "password text", ""));
  EXPECT_FALSE(capture()) << "password fields are never captured";

  // A panel of another process has the focus while the editor is in front.
  desktop.focus(desktop.addField(kOther, "entry", "panel"));
  desktop.setFront(kEditor);
  auto panel = capture();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->appPID, kOther);
  EXPECT_EQ(panel->bundleId, std::nullopt);
  EXPECT_EQ(panel->targetClass, InjectionTargetClass::nativeAX(true));
}

class CancellationTest : public TextInjectionServiceTest {
 protected:
  CancellationTest() : TextInjectionServiceTest(1.0) {}
};

TEST_F(CancellationTest, CancellingDuringTheCitrixStartDelayTypesNothing) {
  desktop.setApplication(kEditor, "Wfica");
  auto field = desktop.addField(kEditor, "text", "");
  field->multiLine = true;
  desktop.focus(field);
  desktop.clipboardWriteFails = true;  // straight to paced typing, which waits 700 ms first
  asio::cancellation_signal cancel;
  std::optional<TextInjectionResult> result;
  asio::co_spawn(io, service->injectText("slow", {}, std::nullopt),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, TextInjectionResult r) { result = r; }));
  asio::steady_timer soon(io, 50ms);
  soon.async_wait([&](auto) { cancel.emit(asio::cancellation_type::all); });
  io.run_for(5s);
  ASSERT_TRUE(result) << "a cancelled injection answers at once";
  EXPECT_FALSE(result->success);
  EXPECT_EQ(result->usedStrategy, InjectionStrategy::remoteSlowTyping);
  EXPECT_EQ(result->error, "cancelled");
  EXPECT_FALSE(result->pasteSentAt) << "nothing went out";
  EXPECT_TRUE(desktop.typedTexts.empty());
}

}  // namespace
}  // namespace parlix
