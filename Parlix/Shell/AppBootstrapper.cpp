// AppBootstrapper: the phase lines and the bootstrapPhaseChanged posts.
#include "Parlix/Shell/AppBootstrapper.h"

#include <fmt/format.h>

#include "Parlix/Shell/NotificationCenter.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/AppRuntimeContext.h"
#include "Shared/Foundation/Error.h"

namespace parlix {
namespace {

void report(const BootstrapReporter* reporter, BootstrapPhase phase, BootstrapStatus status,
            std::optional<std::int64_t> elapsedMs, std::optional<std::string_view> reason) {
  if (reporter == nullptr || reporter->center == nullptr) return;
  AppNotification notification(AppNotificationName::bootstrapPhaseChanged);
  notification.userInfo["phase"] = std::string(BootstrapPhases::rawValue(phase));
  notification.userInfo["status"] = std::string(BootstrapStatuses::rawValue(status));
  if (elapsedMs) notification.userInfo["elapsedMs"] = *elapsedMs;
  if (reason) notification.userInfo["reason"] = std::string(*reason);
  reporter->center->post(std::move(notification));
}

const AppLogger& log() { return AppLogger::app(); }

}  // namespace

const BootstrapReporter& BootstrapReporter::standard() {
  static const BootstrapReporter reporter{
      AppRuntimeContext::current().isHostedByXCTest() ? nullptr : &NotificationCenter::defaultCenter()};
  return reporter;
}

std::int64_t BootstrapPhaseToken::elapsedMilliseconds(std::chrono::system_clock::time_point startedAt,
                                                      std::chrono::system_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - startedAt).count();
}

void BootstrapPhaseToken::succeed() const {
  const auto ms = elapsedMilliseconds(startedAt, std::chrono::system_clock::now());
  report(reporter, phase, BootstrapStatus::succeeded, ms, std::nullopt);
  log().info(fmt::format("[bootstrap] ✅ {} 完成 ({}ms)", BootstrapPhases::rawValue(phase), ms));
}

void BootstrapPhaseToken::fail(std::string_view reason) const {
  const auto ms = elapsedMilliseconds(startedAt, std::chrono::system_clock::now());
  report(reporter, phase, BootstrapStatus::failed, ms, reason);
  log().warning(fmt::format("[bootstrap] ⚠ {} 失败 ({}ms): {}", BootstrapPhases::rawValue(phase), ms, reason));
}

void BootstrapPhaseToken::skip(std::string_view reason) const {
  report(reporter, phase, BootstrapStatus::skipped, std::nullopt, reason);
  log().info(fmt::format("[bootstrap] ⏭ {} 跳过: {}", BootstrapPhases::rawValue(phase), reason));
}

BootstrapPhaseToken AppBootstrapper::begin(BootstrapPhase phase, const BootstrapReporter& reporter) {
  const BootstrapPhaseToken token{phase, std::chrono::system_clock::now(), &reporter};
  report(&reporter, phase, BootstrapStatus::inProgress, std::nullopt, std::nullopt);
  log().info(fmt::format("[bootstrap] ▶ {} 开始", BootstrapPhases::rawValue(phase)));
  return token;
}

std::string AppBootstrapper::describeError(std::exception_ptr error) { return describe(error); }

}  // namespace parlix
