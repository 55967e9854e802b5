// The focused window's title as context for the rewrite; for the Lark and Feishu clients,
// whose title names only the product, the conversation's name from the window's upper
// left; titles that look like an internal route are dropped.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "Parlix/Input/AXAccess.h"
#include "Parlix/Input/ContextSource.h"
#include "Parlix/Input/InjectionDesktop.h"

namespace parlix {

class WindowTitleProvider final : public ContextSourceProvider {
 public:
  explicit WindowTitleProvider(InjectionDesktop& desktop) : desktop_(desktop) {}

  ContextSource source() const override { return ContextSource::windowTitle; }
  bool isContentSensitive() const override { return true; }
  // Any task; the reading runs on the accessibility thread.
  awaitable<std::optional<ContextValue>> capture(CaptureEnvironment environment) override;

  // Pure.
  static bool isGenericLarkTitle(const std::optional<std::string>& bundleId, const std::optional<std::string>& title);
  static bool isTechnicalTitle(const std::string& title);
  static std::string normalizedTitle(const std::string& title);
  static bool acceptableTitleCandidate(const std::string& text, const std::optional<std::string>& appName, double relativeTop);
  // The conversation's name near the window's upper left, within 0.15 s. Accessibility
  // thread.
  static std::optional<std::string> findConversationTitle(AXAccess& access, const AccessibleElement& window,
                                                          const std::optional<std::string>& appName);
  // The title (or conversation name) of the process's focused window. Accessibility thread.
  static std::optional<std::string> read(AXAccess& access, platform::Accessibility& bus, const CaptureEnvironment& environment);

 private:
  InjectionDesktop& desktop_;
};

}  // namespace parlix
