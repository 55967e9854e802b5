// The own cloud's account operations that runs and provider checks rely on.
#include "Parlix/AI/ParlixCloudAccount.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "AgentRuntimeCore/AgentTask.h"
#include "Parlix/AI/DefaultAIProviderService.h"
#include "Parlix/Settings/ParlixCloudAccountState.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/MainActor.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {
namespace {

constexpr std::string_view kDeactivatedMessage = "本机已停用，可以重新启用";
constexpr std::string_view kRegionMessage = "Parlix Cloud 在当前地区不可用";
constexpr std::string_view kRetryLaterMessage = "Parlix Cloud 操作失败，请稍后重试";

[[noreturn]] void unavailable() { throw SharedError::xpcServiceUnavailable("Parlix Cloud 账户功能不可用"); }

}  // namespace

struct ParlixCloudAccount::InFlightResign {
  std::string rejectedKey;
  std::shared_ptr<AgentTask<std::optional<std::string>>> task;
};

awaitable<std::optional<std::string>> UnavailableParlixCloudBackend::availability() { unavailable(); }
awaitable<void> UnavailableParlixCloudBackend::refresh() { unavailable(); }
awaitable<ParlixCloudCredential> UnavailableParlixCloudBackend::resign(ParlixCloudCredential) { unavailable(); }
awaitable<ParlixCloudAccountBackend::NewSigner> UnavailableParlixCloudBackend::createSigner() { unavailable(); }
awaitable<ParlixCloudAccountBackend::Registration> UnavailableParlixCloudBackend::registerDevice(
    std::shared_ptr<RequestSigner>) {
  unavailable();
}
awaitable<void> UnavailableParlixCloudBackend::saveCredential(ParlixCloudCredential) { unavailable(); }
std::shared_ptr<RequestSigner> UnavailableParlixCloudBackend::restoreSigner(const std::vector<uint8_t>&) {
  unavailable();
}

ParlixCloudAccount& ParlixCloudAccount::shared() {
  static auto* account =
      new ParlixCloudAccount(std::make_shared<UnavailableParlixCloudBackend>(), platform::UserDefaults::standard());
  return *account;
}

ParlixCloudAccount::ParlixCloudAccount(std::shared_ptr<ParlixCloudAccountBackend> backend,
                                       platform::UserDefaults& defaults)
    : backend_(std::move(backend)), defaults_(defaults) {}

void ParlixCloudAccount::setCredential(std::optional<ParlixCloudCredential> credential) {
  credential_ = std::move(credential);
  ParlixCloudAccountState::setHasDeviceCredential(credential_.has_value());
}

awaitable<std::optional<DefaultRefinex::ParlixCloudAuth>> ParlixCloudAccount::runAuthorization() {
  if (!credential_) co_return std::nullopt;
  co_return DefaultRefinex::ParlixCloudAuth{credential_->key, backend_->restoreSigner(credential_->signingKeyBlob)};
}

awaitable<std::optional<std::string>> ParlixCloudAccount::resign(std::string rejectedKey) {
  if (inFlightResign_ && inFlightResign_->rejectedKey == rejectedKey) {
    auto task = inFlightResign_->task;
    co_return co_await task->value();
  }
  if (!credential_) co_return std::nullopt;
  if (credential_->key != rejectedKey) co_return credential_->key;
  auto flight = std::make_shared<InFlightResign>();
  flight->rejectedKey = rejectedKey;
  const ParlixCloudCredential current = *credential_;
  flight->task = AgentTask<std::optional<std::string>>::spawn(
      MainActor::executor(), [this, current](const TaskToken&) -> awaitable<std::optional<std::string>> {
        auto renewed = co_await backend_->resign(current);
        std::string key = renewed.key;
        setCredential(std::move(renewed));
        co_return key;
      });
  inFlightResign_ = flight;
  std::exception_ptr failure;
  std::optional<std::string> key;
  try {
    key = co_await flight->task->value();
  } catch (...) {
    failure = std::current_exception();
  }
  if (inFlightResign_ == flight) inFlightResign_.reset();
  if (failure) std::rethrow_exception(failure);
  co_return key;
}

awaitable<AIModelVerificationResult> ParlixCloudAccount::providerCheck() {
  if (!credential_) co_return AIModelVerificationResult::indeterminate(std::string(kDeactivatedMessage));
  std::exception_ptr failure;
  try {
    co_await backend_->refresh();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return AIModelVerificationResult::valid();
  try {
    std::rethrow_exception(failure);
  } catch (const ParlixCloudError& error) {
    const std::string retry(kRetryLaterMessage);
    switch (error.status()) {
      case 403:
        if (cloudFailure(failure) == ParlixCloudFailure::regionUnavailable) {
          co_return AIModelVerificationResult::indeterminate(std::string(kRegionMessage));
        }
        co_return AIModelVerificationResult::indeterminate(retry);
      case 401:
        if (error.code() == "invalid_api_key") {
          co_return AIModelVerificationResult::indeterminate(std::string(kDeactivatedMessage));
        }
        co_return AIModelVerificationResult::indeterminate(retry);
      case 400: co_return AIModelVerificationResult::invalid(retry, AIEnhancementFailureCode::incompatible);
      case 402: co_return AIModelVerificationResult::invalid(retry, AIEnhancementFailureCode::quotaExceeded);
      case 429: co_return AIModelVerificationResult::invalid(retry, AIEnhancementFailureCode::rateLimited);
      default: co_return AIModelVerificationResult::invalid(retry, AIEnhancementFailureCode::unknown);
    }
  } catch (...) {
    co_return DefaultAIProviderService::aiFailureDescription(failure);
  }
}

awaitable<void> ParlixCloudAccount::refreshAvailability() {
  std::optional<std::optional<std::string>> reported;
  try {
    reported = co_await backend_->availability();
  } catch (const std::exception&) {
    reported.reset();  // an unreachable cloud leaves the stored availability as it was
  }
  if (reported) {
    try {
      if (*reported) {
        defaults_.set(ParlixCloudAccountState::kAvailabilityDefaultsKey, **reported);
      } else {
        defaults_.remove(ParlixCloudAccountState::kAvailabilityDefaultsKey);
      }
    } catch (const platform::DefaultsError& error) {
      AppLogger::app().warning(std::string("[PARLIX_CLOUD] availability not stored: ") + error.what());
    }
    availability_ = *reported;
  }
  if (!credential_ || isBusy_) co_return;
  std::exception_ptr failure;
  try {
    co_await backend_->refresh();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    recordFailure(failure, "refresh");
  } else {
    failure_.reset();
  }
}

awaitable<void> ParlixCloudAccount::enable(bool automatic) {
  if (credential_ || isBusy_) co_return;
  isBusy_ = true;
  failure_.reset();
  std::exception_ptr failure;
  try {
    auto created = co_await backend_->createSigner();
    const auto registration = co_await backend_->registerDevice(created.signer);
    ParlixCloudCredential credential{registration.key, std::move(created.signingKeyBlob), registration.walletID};
    co_await backend_->saveCredential(credential);
    setCredential(std::move(credential));
    defaults_.remove(kDeactivatedByUserKey);
    AppLogger::app().info(fmt::format("[PARLIX_CLOUD] enabled automatic={}", automatic ? "true" : "false"));
    co_await backend_->refresh();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (automatic) {
      AppLogger::app().warning("[PARLIX_CLOUD] auto enable failed: " + cloudErrorSummary(failure));
    } else {
      recordFailure(failure, "enable");
    }
  }
  isBusy_ = false;
}

awaitable<void> ParlixCloudAccount::start() {
  if (credential_ || !ParlixCloudAccountState::isParlixCloudAvailable()) co_return;
  if (defaults_.boolValue(kDeactivatedByUserKey) == true) co_return;
  co_await enable(true);
}

void ParlixCloudAccount::recordFailure(std::exception_ptr error, std::string_view action) {
  AppLogger::app().warning(fmt::format("[PARLIX_CLOUD] {} failed: {}", action, cloudErrorSummary(error)));
  const auto kind = cloudFailure(error);
  if (kind == ParlixCloudFailure::accountFrozen) isFrozen_ = true;
  if (kind == ParlixCloudFailure::regionUnavailable) {
    failure_ = std::string(kRegionMessage);
  } else if (kind == ParlixCloudFailure::deactivated) {
    failure_ = std::string(kDeactivatedMessage);
  } else {
    failure_ = std::string(kRetryLaterMessage);
  }
}

std::optional<ParlixCloudFailure> ParlixCloudAccount::cloudFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ParlixCloudError& cloud) {
    return ParlixCloudFailures::fromStatus(cloud.status(),
                                           cloud.code() ? std::optional<std::string_view>(*cloud.code()) : std::nullopt);
  } catch (...) {
    return ParlixCloudFailures::fromError(error).value_or(ParlixCloudFailure::unavailable);
  }
}

}  // namespace parlix
