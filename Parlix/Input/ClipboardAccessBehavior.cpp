// The clipboard access provider and its one-time guidance.
#include "Parlix/Input/ClipboardAccessBehavior.h"

#include <nlohmann/json.hpp>

#include "Platform/Defaults/UserDefaults.h"

namespace parlix {

SystemClipboardAccessBehaviorProvider::SystemClipboardAccessBehaviorProvider(
    platform::UserDefaults& defaults, std::function<std::optional<ClipboardAccessBehavior>()> behavior,
    std::function<void()> openSettings)
    : defaults_(&defaults), behavior_(std::move(behavior)), openSettings_(std::move(openSettings)) {}

SystemClipboardAccessBehaviorProvider SystemClipboardAccessBehaviorProvider::system() {
  return SystemClipboardAccessBehaviorProvider(platform::UserDefaults::standard(), [] { return std::nullopt; }, [] {});
}

void SystemClipboardAccessBehaviorProvider::showAlwaysAllowGuidanceIfNeeded() {
  if (defaults_->boolValue(kGuidanceShownKey).value_or(false)) return;
  try {
    defaults_->set(kGuidanceShownKey, true);
  } catch (const platform::DefaultsError&) {
    return;  // shown once it can be remembered
  }
  if (openSettings_) openSettings_();
}

}  // namespace parlix
