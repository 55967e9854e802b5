// The clipboard lease and the cursor paster's whole paste: snapshots by access behaviour,
// ownership, exact and skipped restores, the copy-only path, and the paste's refusals.
#include "Parlix/Input/ClipboardLease.h"

#include <gtest/gtest.h>

#include "Parlix/Input/CursorPaster.h"
#include "Platform/Defaults/UserDefaults.h"
#include "tests/Support/FakeDesktop.h"
#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardEntry;

class ScriptedAccess final : public ClipboardAccessBehaviorProviding {
 public:
  explicit ScriptedAccess(std::optional<ClipboardAccessBehavior> behavior) : behavior_(behavior) {}
  std::optional<ClipboardAccessBehavior> accessBehavior() override { return behavior_; }
  void showAlwaysAllowGuidanceIfNeeded() override { ++guidance; }
  int guidance = 0;

 private:
  std::optional<ClipboardAccessBehavior> behavior_;
};

const std::vector<ClipboardEntry> kUser{{"UTF8_STRING", "mine"}, {"text/html", "<b>mine</b>"}, {"image/png", std::string("\0\1\2", 3)}};

class ClipboardLeaseTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::LogRecorder> log = test::LogRecorder::install();
  test::FakeDesktop desktop;
  asio::io_context io;
};

TEST_F(ClipboardLeaseTest, ARestoreGivesBackEveryFormUnlessTheUserCopiedMeanwhile) {
  desktop.userCopies(kUser);
  ScriptedAccess allowed(std::nullopt);
  auto lease = ClipboardLease::acquire(desktop, "dictated", std::string("<p>dictated</p>"), true, allowed);
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->token.size(), 36u);
  EXPECT_EQ(lease->originalPlainText, "mine");
  EXPECT_TRUE(lease->stillOwnsPasteboard());
  EXPECT_EQ(desktop.readText(0ms), "dictated");
  EXPECT_EQ(log->count("[INJECTION] clipboard_snapshot items=1 types=UTF8_STRING,image/png,text/html bytes=18"), 1u);
  EXPECT_TRUE(lease->restoreOriginal());
  EXPECT_EQ(desktop.clipboardEntries(), kUser);
  EXPECT_FALSE(lease->restoreOriginal()) << "a restore happens once: the clipboard is no longer the lease's";

  auto second = ClipboardLease::acquire(desktop, "again", std::nullopt, true, allowed);
  desktop.userCopies({{"UTF8_STRING", "again"}});  // the same text, but somebody else's write
  EXPECT_FALSE(second->stillOwnsPasteboard());
  EXPECT_FALSE(second->restoreOriginal());
  EXPECT_EQ(desktop.readText(0ms), "again");
}

TEST_F(ClipboardLeaseTest, SnapshotsFollowTheAccessBehaviour) {
  ScriptedAccess ask(ClipboardAccessBehavior::ask);
  auto asked = ClipboardLease::acquire(desktop, "x", std::nullopt, true, ask);
  EXPECT_EQ(ask.guidance, 1);
  EXPECT_TRUE(asked->shouldRestoreOriginal);
  EXPECT_FALSE(asked->hadOriginalItems);
  EXPECT_TRUE(asked->restoreOriginal());
  EXPECT_TRUE(desktop.clipboardEntries().empty()) << "an empty clipboard is restored empty";
  EXPECT_EQ(log->count("[INJECTION] clipboard_restored_empty"), 1u);

  desktop.userCopies(kUser);
  ScriptedAccess denied(ClipboardAccessBehavior::denied);
  auto blind = ClipboardLease::acquire(desktop, "x", std::nullopt, true, denied);
  ASSERT_TRUE(blind);
  EXPECT_FALSE(blind->canReadPasteboard);
  EXPECT_FALSE(blind->shouldRestoreOriginal);
  EXPECT_FALSE(blind->restoreOriginal());

  const int reads = desktop.clipboardReads;
  ScriptedAccess allowed(ClipboardAccessBehavior::allowed);
  auto unwanted = ClipboardLease::acquire(desktop, "x", std::nullopt, false, allowed);
  EXPECT_EQ(desktop.clipboardReads, reads) << "no snapshot when no restore is wanted";
  EXPECT_FALSE(unwanted->restoreOriginal());
}

TEST_F(ClipboardLeaseTest, AFailedWriteLeavesTheUsersContent) {
  desktop.userCopies(kUser);
  desktop.clipboardWriteFails = true;
  ScriptedAccess allowed(std::nullopt);
  EXPECT_FALSE(ClipboardLease::acquire(desktop, "x", std::nullopt, true, allowed));
  EXPECT_EQ(desktop.clipboardEntries(), kUser);
}

TEST_F(ClipboardLeaseTest, CopyOnlyKeepsTheTextAndRestoresOnlyWithADelay) {
  desktop.userCopies(kUser);
  auto kept = ClipboardLease::copyPlainText(desktop, io.get_executor(), "copied", 0);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->restoreScheduled);
  EXPECT_EQ(kept->textHash, ClipboardLease::textHash("copied"));
  auto later = ClipboardLease::copyPlainText(desktop, io.get_executor(), "briefly", 5);
  EXPECT_TRUE(later->restoreScheduled);
  io.run_for(200ms);
  EXPECT_EQ(desktop.readText(0ms), "copied");
  EXPECT_EQ(ClipboardLease::textHash(""), "cbf29ce484222325");
  EXPECT_EQ(ClipboardLease::textHash("a"), "af63dc4c8601ec8c");
}

TEST_F(ClipboardLeaseTest, TheWholePasteRefusesWithoutPermissionAndRestoresAfterItsDelay) {
  desktop.userCopies(kUser);
  InjectionDesktop injection{desktop, desktop, desktop, desktop, 1};
  bool trusted = false;
  CursorPaster paster(injection, [&] { return trusted; }, io.get_executor());
  ScriptedAccess allowed(std::nullopt);
  EXPECT_THROW(test::runSync(io, paster.paste("x", true, 600, CursorPaster::PasteRoute::commandV, allowed)), CursorPaster::PasteError);
  EXPECT_EQ(desktop.clipboardEntries(), kUser);

  trusted = true;
  EXPECT_EQ(test::runSync(io, paster.paste("", true, 600, CursorPaster::PasteRoute::commandV, allowed)), CursorPaster::PasteRoute::commandV);
  EXPECT_EQ(desktop.chords, 0);
  auto field = desktop.addField(200, "entry", "");
  desktop.focus(field);
  test::runSync(io, paster.paste("pasted", true, 5, CursorPaster::PasteRoute::commandV, allowed));
  EXPECT_EQ(*field->text, "pasted");
  io.restart();
  io.run_for(200ms);
  EXPECT_EQ(desktop.clipboardEntries(), kUser);
  EXPECT_EQ(log->count("Pasted via ⌘V fallback: 6 chars"), 1u);
}

TEST(ClipboardAccessBehaviorTest, TheGuidanceShowsOncePerUser) {
  platform::UserDefaults defaults("test.clipboard.guidance");
  int opened = 0;
  SystemClipboardAccessBehaviorProvider first(defaults, [] { return ClipboardAccessBehavior::ask; }, [&] { ++opened; });
  first.showAlwaysAllowGuidanceIfNeeded();
  first.showAlwaysAllowGuidanceIfNeeded();
  SystemClipboardAccessBehaviorProvider second(defaults, [] { return ClipboardAccessBehavior::ask; }, [&] { ++opened; });
  second.showAlwaysAllowGuidanceIfNeeded();
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(SystemClipboardAccessBehaviorProvider::system().accessBehavior()) << "X11 has no such setting";
}

}  // namespace
}  // namespace parlix
