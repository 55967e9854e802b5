// The app's own notifications: one fixed set of names (com.tovan.parlix.<event>), each
// posted with an optional object and a user-info dictionary. They never leave the process.
#pragma once

#include <any>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace parlix {

enum class AppNotificationName {
  sessionHistoryUpdated, preferencesDidChange, aiEnhancementFailed, cloudKeysHydrationReport, warmupStateChanged,
  bootstrapPhaseChanged, inputCompletionEnabledChanged, memoryStoreDidChange, focusMemoryEntry, memoryPresentImport,
  memoryDreamDidConsolidate, profileDraftFailed, styleLearningDidChange, floatingPanelFirstPresented,
  startStreamControlPlaneEvent, hideFloatingPanel,
};

struct AppNotificationNames {
  static const std::array<AppNotificationName, 16>& allCases();
  // "com.tovan.parlix.<event>".
  static std::string_view rawValue(AppNotificationName name);
  static std::optional<AppNotificationName> fromRawValue(std::string_view raw);
};

// A user-info value: Boolean, integer, number, text or timestamp.
using UserInfoValue = std::variant<bool, std::int64_t, double, std::string, std::chrono::system_clock::time_point>;
using UserInfo = std::map<std::string, UserInfoValue, std::less<>>;

// One posted notification; a value.
struct AppNotification {
  AppNotification(AppNotificationName name, std::any object = {}, UserInfo userInfo = {})
      : name(name), object(std::move(object)), userInfo(std::move(userInfo)) {}

  AppNotificationName name;
  // The sender's object, when the name has one: a SessionRecord, a Boolean, a Uuid, ...
  std::any object;
  UserInfo userInfo;

  // The value under `key` when present and of type T; nullptr otherwise.
  template <class T>
  const T* value(std::string_view key) const {
    const auto it = userInfo.find(key);
    return it == userInfo.end() ? nullptr : std::get_if<T>(&it->second);
  }
};

}  // namespace parlix
