// What the settings read of the own cloud's account: whether it is offered on this
// device, whether a device credential is stored and whether the credit ran out.
#pragma once

#include <optional>
#include <string>

namespace parlix {

// Process-wide flags; every member: any thread. The cloud account keeps them current;
// until it exists they say "no credential, credit not exhausted".
struct ParlixCloudAccountState {
  // The user-defaults key under which the account stores the availability text the
  // cloud reports for this device ("open" offers the cloud).
  static constexpr const char* kAvailabilityDefaultsKey = "parlixCloudAvailability";

  static bool hasDeviceCredential();
  static void setHasDeviceCredential(bool value);
  static bool isCreditExhausted();
  static void setCreditExhausted(bool value);

  // The distribution channel of this build ("beta" offers the cloud to everyone); none
  // unless the program sets one at start.
  static std::optional<std::string> distributionChannel();
  static void setDistributionChannel(std::optional<std::string> channel);

  // The channel is "beta", or the stored availability text is exactly "open"; the stored
  // text is read on every call.
  static bool isParlixCloudAvailable();
};

}  // namespace parlix
