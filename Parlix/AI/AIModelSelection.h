// Which language model rewrites dictation, and the recorded health of every configured
// model: the choice of the rewriting model, the background check after it, and the
// candidates of the launch-time refresh.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Parlix/AI/AIProviderServing.h"
#include "Parlix/Preferences/PreferencesManaging.h"

namespace parlix {

// Asks the local model service to load a model ahead of use; the local client installs it.
using LocalModelPrewarm = std::function<awaitable<void>(std::string model, std::string reason, bool preferMultimodal)>;

// Main thread: every operation runs there (its waits suspend without blocking it).
struct AIModelSelection {
  // Makes the stored configuration of (provider, model) the only selected rewriting model
  // and starts its background check without waiting for it. False when there is no such
  // configuration or saving failed.
  static awaitable<bool> select(AIProvider provider, std::string model, PreferencesManaging& preferencesManager,
                                std::shared_ptr<AIProviderServing> service);
  // The transform `select` saves.
  static void apply(AIProvider provider, const std::string& model, UserPreferences& preferences);
  // The check a selection starts: a local model is prewarmed first, then refreshed.
  static awaitable<void> afterSelection(AIProviderConfig config, PreferencesManaging& preferencesManager,
                                        std::shared_ptr<AIProviderServing> service);

  // Installed by the app's local model client; none until then.
  static void installLocalPrewarm(LocalModelPrewarm prewarm);
};

// Main thread.
struct AIModelHealthRefresh {
  static constexpr int64_t kRefreshAgeSeconds = 86400;
  static constexpr int64_t kCurrentValidationVersion = 1;

  // Verified configurations checked under an older validation, never, or a day ago or
  // more; sorted by storage key.
  static std::vector<AIProviderConfig> candidates(const UserPreferences& preferences, Date now);
  // Verifies one configuration and records the outcome unless it is indeterminate or the
  // configuration or its account's base URL changed meanwhile; a rejected key takes the
  // model out of the selection.
  static awaitable<void> refresh(AIProviderConfig config, PreferencesManaging& preferencesManager,
                                 std::shared_ptr<AIProviderServing> service);
};

// Posts the app's "aiEnhancementFailed" notification for a key that could not be read.
void postKeychainReadFailure(AIProvider provider, const std::string& model, std::exception_ptr error);

}  // namespace parlix
