// User notices against a scripted notification service: every authorisation state, the
// notice's request, and failures that are logged and swallowed.
#include "Parlix/Shell/NotificationManager.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Support/LogRecorder.h"
#include "tests/Support/TestSupport.h"

namespace parlix {
namespace {

using Status = NotificationAuthorizationStatus;

// Answers as scripted and keeps the requests it was given.
struct ScriptedCenter final : UserNotificationCenter {
  Status status = Status::authorized;
  bool grants = true;
  std::optional<std::string> requestError;
  std::optional<std::string> addError;
  std::vector<UserNotificationRequest> added;

  awaitable<Status> authorizationStatus() override { co_return status; }
  awaitable<bool> requestAuthorization() override {
    if (requestError) throw std::runtime_error(*requestError);
    co_return grants;
  }
  awaitable<void> add(UserNotificationRequest request) override {
    added.push_back(std::move(request));
    if (addError) throw std::runtime_error(*addError);
    co_return;
  }
};

const std::string kSent = "Notification sent: parlix 回复建议已暂停 - 键盘监听恢复失败，请检查“系统设置 > 隐私与安全性 > 输入监控”。";
const std::string kNotAuthorized = "Cannot send notification: not authorized";

TEST(NotificationManagerTest, TheNoticeIsSentOnlyWhenAuthorisedAndEveryOutcomeIsLogged) {
  const struct {
    const char* name;
    Status status;
    bool grants;
    std::optional<std::string> requestError;
    std::optional<std::string> addError;
    std::vector<std::string> lines;
    std::size_t added;
  } kCases[] = {
      {"authorised", Status::authorized, true, {}, {}, {kSent}, 1},
      {"granted when asked", Status::notDetermined, true, {}, {}, {"Notification permission granted", kSent}, 1},
      {"refused when asked", Status::notDetermined, false, {}, {}, {"Notification permission denied", kNotAuthorized}, 0},
      {"asking fails",
       Status::notDetermined,
       true,
       "no notification service answered",
       {},
       {"Failed to request notification authorization: no notification service answered", kNotAuthorized},
       0},
      {"denied in the settings", Status::denied, true, {}, {}, {"Notification permission unavailable: 1", kNotAuthorized}, 0},
      {"provisional", Status::provisional, true, {}, {}, {"Notification permission unavailable: 3", kNotAuthorized}, 0},
      {"delivery fails", Status::authorized, true, {}, "refused", {"Failed to send notification: refused"}, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto recorder = test::LogRecorder::install();
    const auto before = recorder->lines().size();
    auto center = std::make_shared<ScriptedCenter>();
    center->status = c.status;
    center->grants = c.grants;
    center->requestError = c.requestError;
    center->addError = c.addError;
    NotificationManager manager(center);
    asio::io_context main;
    test::runSync(main, manager.sendInputMonitoringFailureNotification());

    std::vector<std::string> lines;
    const auto all = recorder->lines();
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i].find("otification") != std::string::npos && all[i] != "NotificationManager initialized") {
        lines.push_back(all[i]);
      }
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(center->added.size(), c.added);
  }
}

TEST(NotificationManagerTest, TheNoticeIsReplaceableShownAfterATenthOfASecondWithSoundInTheInterfaceLanguage) {
  auto recorder = test::LogRecorder::install();
  auto center = std::make_shared<ScriptedCenter>();
  NotificationManager manager(center, [](std::string_view source) -> std::string {
    if (source == NotificationManager::kKeyboardTapUnhealthyTitle) return "parlix reply suggestions paused";
    if (source == NotificationManager::kKeyboardTapUnhealthyBody) return "The keyboard monitor could not be restored.";
    return std::string(source);
  });
  asio::io_context main;
  test::runSync(main, manager.sendInputMonitoringFailureNotification());

  ASSERT_EQ(center->added.size(), 1u);
  const auto& request = center->added[0];
  EXPECT_EQ(request.identifier, "parlix.input-completion.keyboard-tap-unhealthy");
  EXPECT_EQ(request.title, "parlix reply suggestions paused");
  EXPECT_EQ(request.body, "The keyboard monitor could not be restored.");
  EXPECT_EQ(request.delay, std::chrono::milliseconds(100));
  EXPECT_TRUE(request.playsDefaultSound);
  EXPECT_EQ(recorder->count("NotificationManager initialized"), 1u);
  EXPECT_EQ(recorder->count("Notification sent: parlix reply suggestions paused - The keyboard monitor could not be restored."), 1u);
}

}  // namespace
}  // namespace parlix
