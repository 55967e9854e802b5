// The role through which the app reads and changes the user's settings and API keys.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Parlix/Settings/AIProvider.h"
#include "Parlix/Settings/ASREngine.h"
#include "Parlix/Settings/UserPreferences.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/AsyncStream.h"

namespace parlix {

using PreferencesStream = AsyncStream<UserPreferences>;
using PreferencesEdit = std::function<void(UserPreferences&)>;

// Every asynchronous call hops to the main thread; preferencesPublisher() is called there.
class PreferencesManaging {
 public:
  virtual ~PreferencesManaging() = default;

  virtual awaitable<UserPreferences> getPreferences() = 0;
  // Normalises, and stores, publishes and announces the record unless it equals the
  // current one. Throws when the record cannot be encoded or stored.
  virtual awaitable<void> updatePreferences(UserPreferences preferences) = 0;
  // The same with the current record changed in place by `edit`.
  virtual awaitable<void> updatePreferences(PreferencesEdit edit) = 0;
  virtual awaitable<void> resetToDefaults() = 0;
  // Main thread. Yields the current record at once, then every stored change.
  virtual PreferencesStream preferencesPublisher() = 0;
  // Pretty-printed JSON with sorted keys; holds no API key.
  virtual awaitable<std::string> exportPreferences() = 0;
  // Throws the decoding error for bytes that are no settings record; nothing changes then.
  virtual awaitable<void> importPreferences(std::string data) = 0;
  virtual awaitable<std::optional<std::string>> getAIAPIKey(AIProvider provider) = 0;
  // The keychain identifier written.
  virtual awaitable<std::string> saveAIAPIKey(std::string key, AIProvider provider) = 0;
  virtual awaitable<void> deleteAIAPIKey(AIProvider provider) = 0;
  // "验证通过", or "验证失败：" and the reason; never throws.
  virtual awaitable<std::string> verifyASRKey(ASREngine engine, std::string apiKey,
                                              std::optional<std::string> endpoint) = 0;
};

}  // namespace parlix
