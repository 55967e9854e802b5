// Whether the application may read the clipboard without asking, and the one-time
// guidance towards always allowing it where the desktop asks at each read.
//
// X11 desktops have no such setting: every application may read the clipboard, so the
// system provider answers with no behaviour and the guidance never shows.
#pragma once

#include <functional>
#include <optional>

namespace parlix {

namespace platform {
class UserDefaults;
}

enum class ClipboardAccessBehavior { allowed, ask, denied };

class ClipboardAccessBehaviorProviding {
 public:
  virtual ~ClipboardAccessBehaviorProviding() = default;
  // nullopt: the desktop has no such setting (treated as allowed).
  virtual std::optional<ClipboardAccessBehavior> accessBehavior() = 0;
  virtual void showAlwaysAllowGuidanceIfNeeded() = 0;
};

// A value; any thread.
class SystemClipboardAccessBehaviorProvider final : public ClipboardAccessBehaviorProviding {
 public:
  SystemClipboardAccessBehaviorProvider(platform::UserDefaults& defaults, std::function<std::optional<ClipboardAccessBehavior>()> behavior,
                                        std::function<void()> openSettings);
  // Over the standard defaults, with the desktop's answer (none) and nothing to open.
  static SystemClipboardAccessBehaviorProvider system();

  std::optional<ClipboardAccessBehavior> accessBehavior() override { return behavior_ ? behavior_() : std::nullopt; }
  // At most once per user: the flag "clipboardAlwaysAllowGuidanceShown" is set before
  // the settings open, so a failure to open them is not retried.
  void showAlwaysAllowGuidanceIfNeeded() override;

  static constexpr const char* kGuidanceShownKey = "clipboardAlwaysAllowGuidanceShown";

 private:
  platform::UserDefaults* defaults_;
  std::function<std::optional<ClipboardAccessBehavior>()> behavior_;
  std::function<void()> openSettings_;
};

}  // namespace parlix
