// Reading the test-only overrides of the orchestrator's settings.
#include "Nexilo/Service/NexiloSettings.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "Shared/Foundation/AppRuntimeContext.h"

namespace parlix {
namespace {

[[maybe_unused]] void readOverride(const AppRuntimeContext& context, const char* name, double& target) {
  const auto it = context.environment.find(name);
  if (it == context.environment.end()) return;
  char* end = nullptr;
  const double value = std::strtod(it->second.c_str(), &end);
  if (end == it->second.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0) return;
  target = value;
}

}  // namespace

NexiloSettings NexiloSettings::fromEnvironment() {
  NexiloSettings settings;
#if PARLIX_TEST_BUILD
  const auto context = AppRuntimeContext::current();
  if (context.isHostedByXCTest()) {
    readOverride(context, "PARLIX_TEST_NEXILO_GRACE_SECONDS", settings.gracePeriodSeconds);
    readOverride(context, "PARLIX_TEST_NEXILO_SESSION_TIMEOUT_SECONDS", settings.sessionTimeoutSeconds);
    readOverride(context, "PARLIX_TEST_NEXILO_SWEEP_SECONDS", settings.sweepIntervalSeconds);
  }
#endif
  return settings;
}

}  // namespace parlix
