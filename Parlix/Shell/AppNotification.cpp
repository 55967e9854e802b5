// The raw names of the app's notifications.
#include "Parlix/Shell/AppNotification.h"

#include "Shared/Foundation/EnumTable.h"

namespace parlix {
namespace {

using N = AppNotificationName;
constexpr EnumTable<N, 16> kNames{{{
    {N::sessionHistoryUpdated, "com.tovan.parlix.sessionHistoryUpdated"},
    {N::preferencesDidChange, "com.tovan.parlix.preferencesDidChange"},
    {N::aiEnhancementFailed, "com.tovan.parlix.aiEnhancementFailed"},
    {N::cloudKeysHydrationReport, "com.tovan.parlix.cloudKeysHydrationReport"},
    {N::warmupStateChanged, "com.tovan.parlix.warmupStateChanged"},
    {N::bootstrapPhaseChanged, "com.tovan.parlix.bootstrapPhaseChanged"},
    {N::inputCompletionEnabledChanged, "com.tovan.parlix.inputCompletionEnabledChanged"},
    {N::memoryStoreDidChange, "com.tovan.parlix.memoryStoreDidChange"},
    {N::focusMemoryEntry, "com.tovan.parlix.focusMemoryEntry"},
    {N::memoryPresentImport, "com.tovan.parlix.memoryPresentImport"},
    {N::memoryDreamDidConsolidate, "com.tovan.parlix.memoryDreamDidConsolidate"},
    {N::profileDraftFailed, "com.tovan.parlix.profileDraftFailed"},
    {N::styleLearningDidChange, "com.tovan.parlix.styleLearningDidChange"},
    {N::floatingPanelFirstPresented, "com.tovan.parlix.floatingPanelFirstPresented"},
    {N::startStreamControlPlaneEvent, "com.tovan.parlix.startStreamControlPlaneEvent"},
    {N::hideFloatingPanel, "com.tovan.parlix.hideFloatingPanel"},
}}};

}  // namespace

const std::array<AppNotificationName, 16>& AppNotificationNames::allCases() {
  static constexpr auto kAll = kNames.cases();
  return kAll;
}

std::string_view AppNotificationNames::rawValue(AppNotificationName name) { return kNames.raw(name); }
std::optional<AppNotificationName> AppNotificationNames::fromRawValue(std::string_view raw) {
  return kNames.parse(raw);
}

}  // namespace parlix
