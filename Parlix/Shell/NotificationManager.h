// Shows the app's notices to the user through the desktop's notification service; the
// one notice today: reply suggestions paused because the keyboard monitor could not be
// restored.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Parlix/Shell/UserNotificationCenter.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// Main thread. Every failure is logged and swallowed: nothing is shown, nothing retried,
// the caller is not told.
class NotificationManager {
 public:
  // The text for a Simplified-Chinese source text in the interface language.
  using Localizer = std::function<std::string(std::string_view sourceText)>;

  static constexpr std::string_view kKeyboardTapUnhealthyIdentifier = "parlix.input-completion.keyboard-tap-unhealthy";
  static constexpr std::string_view kKeyboardTapUnhealthyTitle = "parlix 回复建议已暂停";
  static constexpr std::string_view kKeyboardTapUnhealthyBody = "键盘监听恢复失败，请检查“系统设置 > 隐私与安全性 > 输入监控”。";

  // The app's one instance, made on first use with the desktop's notification service.
  // Defined by the app's Qt layer (ParlixApp), which provides that service.
  static NotificationManager& shared();

  // localizer: absent, every text shows as its source text.
  explicit NotificationManager(std::shared_ptr<UserNotificationCenter> center, Localizer localizer = nullptr);

  awaitable<void> sendInputMonitoringFailureNotification();
  // True when notices may be shown, asking once if nobody has decided yet.
  awaitable<bool> requestAuthorizationIfNeeded();

 private:
  std::shared_ptr<UserNotificationCenter> center_;
  Localizer localizer_;
};

}  // namespace parlix
