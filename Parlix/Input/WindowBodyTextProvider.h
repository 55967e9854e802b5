// The window body as context for the rewrite: the conversation or document around the
// field the user dictates into, read from the focused window's accessibility tree (the
// main web area when there is one, without side bars and the input box), laid out as on
// screen, with a one-line header of what was read and what left out. For terminals, the
// focused terminal's own text. Read-only.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Parlix/Input/AXAccess.h"
#include "Parlix/Input/ContextSource.h"
#include "Parlix/Input/InjectionDesktop.h"
#include "Parlix/Input/WindowBodyLayoutRenderer.h"

namespace parlix {

// The walk over one window. Accessibility thread.
class WindowBodyTextCollector {
 public:
  struct SkippedRegion {
    enum class Kind { leftSidebar, sidebar, bottomInput };
    Kind kind = Kind::bottomInput;
    double width = 0;
    // "左侧栏 <width>px 未采集", "侧栏 <width>px 未采集", "底部输入区未采集".
    std::string label() const;
    bool operator==(const SkippedRegion&) const = default;
  };
  struct MainWebAreaSelection {
    AccessibleElement element;
    std::optional<platform::Rect> frame;
    std::vector<SkippedRegion> skipped;
  };

  WindowBodyTextCollector(InjectionDesktop& desktop, std::function<bool()> isAccessibilityTrusted)
      : desktop_(desktop), isTrusted_(std::move(isAccessibilityTrusted)) {}

  // (header, body); nothing for process 0, without trust, for this process itself (it
  // logs that) or when no window or text is found. The header may be empty.
  std::optional<std::pair<std::string, std::string>> collect(int32_t pid);

  std::vector<MainWebAreaSelection> mainWebAreaSelections(AXAccess& access, const AccessibleElement& window);
  std::optional<std::string> collectText(AXAccess& access, const AccessibleElement& root);
  static std::string header(const std::optional<std::string>& title, const std::optional<platform::Rect>& frame, bool isMainArea,
                            const std::vector<SkippedRegion>& skipped);
  static bool isNearDuplicate(const std::string& a, const std::string& b);

 private:
  InjectionDesktop& desktop_;
  std::function<bool()> isTrusted_;
};

class WindowBodyTextProvider final : public ContextSourceProvider {
 public:
  WindowBodyTextProvider(InjectionDesktop& desktop, std::function<bool()> isAccessibilityTrusted)
      : desktop_(desktop), isTrusted_(std::move(isAccessibilityTrusted)) {}

  ContextSource source() const override { return ContextSource::windowBodyText; }
  bool isContentSensitive() const override { return true; }
  // Any task; the reading runs on the accessibility thread.
  awaitable<std::optional<ContextValue>> capture(CaptureEnvironment environment) override;

  static std::string joined(const std::string& header, const std::string& body);
  // At most 4000 characters: the header kept, the end of the body.
  static std::string limited(const std::string& header, const std::string& body);

  static constexpr std::size_t kMaxCharacters = 4000;

 private:
  InjectionDesktop& desktop_;
  std::function<bool()> isTrusted_;
};

}  // namespace parlix
