// The own cloud's account as far as language-model calls and provider checks rely on it:
// the device credential, automatic enabling, renewal of a rejected key shared by all
// callers, the provider check and the cloud's availability.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Parlix/AI/AIProviderServing.h"
#include "Parlix/AI/DefaultRefinex.h"
#include "Parlix/Cloud/ParlixCloudRecords.h"
#include "Shared/Cloud/ParlixCloudSigning.h"
#include "Shared/Cloud/RequestSigner.h"

namespace parlix::platform {
class UserDefaults;
}

namespace parlix {

// What the account needs of the cloud's client, the keychain and the device key. The
// cloud-account feature implements it; until then the app uses one that answers every
// call as unavailable. Any thread.
class ParlixCloudAccountBackend {
 public:
  struct NewSigner {
    std::shared_ptr<RequestSigner> signer;
    std::vector<uint8_t> signingKeyBlob;
  };
  struct Registration {
    std::string key;
    std::string walletID;
    std::string deviceID;
  };

  virtual ~ParlixCloudAccountBackend() = default;
  // The cloud's "X-Parlix-Availability" for this device, nullopt without one; throws
  // transport errors.
  virtual awaitable<std::optional<std::string>> availability() = 0;
  // Fetches the account's state and runs its follow-up steps; throws the client's errors.
  virtual awaitable<void> refresh() = 0;
  // Signs with the device key and asks for a fresh key; returns the renewed credential,
  // already stored in the keychain.
  virtual awaitable<ParlixCloudCredential> resign(ParlixCloudCredential current) = 0;
  virtual awaitable<NewSigner> createSigner() = 0;
  virtual awaitable<Registration> registerDevice(std::shared_ptr<RequestSigner> signer) = 0;
  virtual awaitable<void> saveCredential(ParlixCloudCredential credential) = 0;
  // The device signer from its stored form; throws when it cannot be restored.
  virtual std::shared_ptr<RequestSigner> restoreSigner(const std::vector<uint8_t>& signingKeyBlob) = 0;
};

// The backend of an app without the cloud-account feature: no device can be enabled, so
// the own cloud stays unavailable. Every call throws xpcServiceUnavailable.
class UnavailableParlixCloudBackend final : public ParlixCloudAccountBackend {
 public:
  awaitable<std::optional<std::string>> availability() override;
  awaitable<void> refresh() override;
  awaitable<ParlixCloudCredential> resign(ParlixCloudCredential current) override;
  awaitable<NewSigner> createSigner() override;
  awaitable<Registration> registerDevice(std::shared_ptr<RequestSigner> signer) override;
  awaitable<void> saveCredential(ParlixCloudCredential credential) override;
  std::shared_ptr<RequestSigner> restoreSigner(const std::vector<uint8_t>& signingKeyBlob) override;
};

// Main thread only: every method, and every await resumes there. The credential is never
// logged; the process-wide "has a device credential" flag follows it.
class ParlixCloudAccount {
 public:
  static constexpr std::string_view kDeactivatedByUserKey = "parlixCloudDeactivatedByUser";

  // Made on first use with the unavailable backend and the standard defaults.
  static ParlixCloudAccount& shared();
  ParlixCloudAccount(std::shared_ptr<ParlixCloudAccountBackend> backend, platform::UserDefaults& defaults);

  const std::optional<ParlixCloudCredential>& credential() const { return credential_; }
  void setCredential(std::optional<ParlixCloudCredential> credential);
  const std::optional<std::string>& availability() const { return availability_; }
  bool isBusy() const { return isBusy_; }
  const std::optional<std::string>& failure() const { return failure_; }
  bool isFrozen() const { return isFrozen_; }

  // The key and the restored signer of the current credential, for a run; nullopt without one.
  awaitable<std::optional<DefaultRefinex::ParlixCloudAuth>> runAuthorization();
  // The key to use instead of `rejectedKey`: callers meeting the same rejected key at
  // once share one renewal; a key already replaced gives the current one; nullopt
  // without a credential. Throws the renewal's error.
  awaitable<std::optional<std::string>> resign(std::string rejectedKey);
  // Verified after a successful refresh; otherwise the table of refusals (indeterminate
  // for 401 and 403 and without a credential).
  awaitable<AIModelVerificationResult> providerCheck();
  // Stores the reported availability (or removes it), then refreshes an idle enabled account.
  awaitable<void> refreshAvailability();
  // Registers this device unless it has a credential or an operation runs; never throws.
  awaitable<void> enable(bool automatic);
  // At start: enables automatically when the cloud is offered and the user did not
  // deactivate this device.
  awaitable<void> start();
  // Logs "[PARLIX_CLOUD] <action> failed: <summary>" and sets the message the settings show.
  void recordFailure(std::exception_ptr error, std::string_view action);

  // The own-cloud failure an error stands for (unavailable for unrecognised errors).
  static std::optional<ParlixCloudFailure> cloudFailure(std::exception_ptr error);

 private:
  struct InFlightResign;
  std::shared_ptr<ParlixCloudAccountBackend> backend_;
  platform::UserDefaults& defaults_;
  std::optional<ParlixCloudCredential> credential_;
  std::optional<std::string> availability_;
  bool isBusy_ = false;
  std::optional<std::string> failure_;
  bool isFrozen_ = false;
  std::shared_ptr<InFlightResign> inFlightResign_;
};

}  // namespace parlix
