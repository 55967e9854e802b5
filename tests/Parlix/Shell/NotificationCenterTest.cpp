// The app's notification names and the centre that delivers them.
#include "Parlix/Shell/NotificationCenter.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Shared/Foundation/Uuid.h"

namespace parlix {
namespace {

TEST(NotificationCenterTest, EveryNameIsTheAppPrefixFollowedByItsEvent) {
  using N = AppNotificationName;
  const struct {
    N name;
    const char* event;
  } kNames[] = {{N::sessionHistoryUpdated, "sessionHistoryUpdated"},
                {N::preferencesDidChange, "preferencesDidChange"},
                {N::aiEnhancementFailed, "aiEnhancementFailed"},
                {N::cloudKeysHydrationReport, "cloudKeysHydrationReport"},
                {N::warmupStateChanged, "warmupStateChanged"},
                {N::bootstrapPhaseChanged, "bootstrapPhaseChanged"},
                {N::inputCompletionEnabledChanged, "inputCompletionEnabledChanged"},
                {N::memoryStoreDidChange, "memoryStoreDidChange"},
                {N::focusMemoryEntry, "focusMemoryEntry"},
                {N::memoryPresentImport, "memoryPresentImport"},
                {N::memoryDreamDidConsolidate, "memoryDreamDidConsolidate"},
                {N::profileDraftFailed, "profileDraftFailed"},
                {N::styleLearningDidChange, "styleLearningDidChange"},
                {N::floatingPanelFirstPresented, "floatingPanelFirstPresented"},
                {N::startStreamControlPlaneEvent, "startStreamControlPlaneEvent"},
                {N::hideFloatingPanel, "hideFloatingPanel"}};
  ASSERT_EQ(std::size(kNames), AppNotificationNames::allCases().size());
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.event);
    const std::string raw = std::string("com.tovan.parlix.") + c.event;
    EXPECT_EQ(AppNotificationNames::rawValue(c.name), raw);
    EXPECT_EQ(AppNotificationNames::fromRawValue(raw), c.name);
  }
  EXPECT_EQ(AppNotificationNames::fromRawValue("sessionHistoryUpdated"), std::nullopt);
}

TEST(NotificationCenterTest, MainObserversRunOnTheMainThreadInPostOrderAndOthersInsidePost) {
  asio::io_context main;
  auto keepRunning = asio::make_work_guard(main);
  std::thread mainThread([&] { main.run(); });
  const auto mainThreadId = mainThread.get_id();
  NotificationCenter center(main.get_executor());

  std::vector<std::int64_t> onMain;
  std::vector<std::thread::id> mainThreads;
  std::vector<std::thread::id> postingThreads;
  auto mainObservation = center.addObserver(AppNotificationName::cloudKeysHydrationReport,
                                            [&](const AppNotification& n) {
                                              onMain.push_back(*n.value<std::int64_t>("failedCount"));
                                              mainThreads.push_back(std::this_thread::get_id());
                                            });
  auto syncObservation = center.addObserver(
      AppNotificationName::cloudKeysHydrationReport,
      [&](const AppNotification&) { postingThreads.push_back(std::this_thread::get_id()); },
      NotificationCenter::Delivery::postingThread);

  for (std::int64_t i = 0; i < 50; ++i) {
    center.post({AppNotificationName::cloudKeysHydrationReport, {}, {{"failedCount", i}, {"allFailed", false}}});
    EXPECT_EQ(postingThreads.size(), static_cast<std::size_t>(i + 1));  // delivered before post returned
  }
  keepRunning.reset();
  mainThread.join();

  std::vector<std::int64_t> expected(50);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::int64_t>(i);
  EXPECT_EQ(onMain, expected);
  EXPECT_EQ(mainThreads, std::vector<std::thread::id>(50, mainThreadId));
  EXPECT_EQ(postingThreads, std::vector<std::thread::id>(50, std::this_thread::get_id()));
}

TEST(NotificationCenterTest, ObserversGetOnlyTheirNameWithObjectAndTypedUserInfo) {
  asio::io_context main;
  NotificationCenter center(main.get_executor());
  std::vector<AppNotification> seen;
  auto observation = center.addObserver(AppNotificationName::focusMemoryEntry,
                                        [&](const AppNotification& n) { seen.push_back(n); });
  const Uuid entry = Uuid::random();
  center.post({AppNotificationName::memoryPresentImport, {}, {}});
  center.post({AppNotificationName::focusMemoryEntry, entry, {{"reason", std::string("opened")}}});
  main.run();

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::any_cast<Uuid>(seen[0].object), entry);
  EXPECT_EQ(*seen[0].value<std::string>("reason"), "opened");
  EXPECT_EQ(seen[0].value<bool>("reason"), nullptr);
  EXPECT_EQ(seen[0].value<std::string>("missing"), nullptr);
}

TEST(NotificationCenterTest, ARemovedObserverGetsNothingMoreNotEvenWhatWasAlreadyPosted) {
  asio::io_context main;
  NotificationCenter center(main.get_executor());
  int mainCalls = 0;
  int syncCalls = 0;
  auto onMain = center.addObserver(AppNotificationName::memoryStoreDidChange, [&](const AppNotification&) { ++mainCalls; });
  auto sync = center.addObserver(
      AppNotificationName::memoryStoreDidChange, [&](const AppNotification&) { ++syncCalls; },
      NotificationCenter::Delivery::postingThread);
  center.post({AppNotificationName::memoryStoreDidChange});
  onMain.reset();  // before the main loop got to the delivery
  sync.reset();
  center.post({AppNotificationName::memoryStoreDidChange});
  main.run();

  EXPECT_EQ(mainCalls, 0);
  EXPECT_EQ(syncCalls, 1);
}

}  // namespace
}  // namespace parlix
