// Process-wide own-cloud account flags and the availability rule.
#include "Parlix/Settings/ParlixCloudAccountState.h"

#include <atomic>
#include <mutex>

#include "Platform/Defaults/UserDefaults.h"

namespace parlix {
namespace {

std::atomic<bool> gHasCredential{false};
std::atomic<bool> gCreditExhausted{false};
std::mutex gChannelMutex;
std::optional<std::string> gChannel;

}  // namespace

bool ParlixCloudAccountState::hasDeviceCredential() { return gHasCredential.load(); }
void ParlixCloudAccountState::setHasDeviceCredential(bool value) { gHasCredential.store(value); }
bool ParlixCloudAccountState::isCreditExhausted() { return gCreditExhausted.load(); }
void ParlixCloudAccountState::setCreditExhausted(bool value) { gCreditExhausted.store(value); }

std::optional<std::string> ParlixCloudAccountState::distributionChannel() {
  std::lock_guard lock(gChannelMutex);
  return gChannel;
}

void ParlixCloudAccountState::setDistributionChannel(std::optional<std::string> channel) {
  std::lock_guard lock(gChannelMutex);
  gChannel = std::move(channel);
}

bool ParlixCloudAccountState::isParlixCloudAvailable() {
  if (distributionChannel() == "beta") return true;
  return platform::UserDefaults::standard().stringValue(kAvailabilityDefaultsKey) == "open";
}

}  // namespace parlix
