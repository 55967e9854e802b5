// Reading the Tympan executable's test-only switches.
#include "Tympan/Testing/TympanTestSettings.h"

#include <cstdlib>
#include <map>

#include "Shared/Foundation/CodableHelpers.h"
#include "Tympan/Testing/TestEngineRegistration.h"

namespace parlix {

void TympanTestSettings::applyTiming(std::string_view json, TympanOptions& options) {
  const auto values = CodableHelpers::decode<std::map<std::string, int64_t>>(json);
  const std::map<std::string, std::chrono::steady_clock::duration*> fields = {
      {"idleTickMs", &options.idleTickInterval},
      {"idleTimeoutMs", &options.idleTimeout},
      {"runtimeShutdownGraceMs", &options.runtimeShutdownGrace},
      {"coordinatorReadyWaitMs", &options.coordinatorReadyWait},
      {"coordinatorDelayMs", &options.coordinatorCreationDelay},
      {"sessionReadyTimeoutMs", &options.sessionReadyTimeout},
      {"abandonedStreamGraceMs", &options.abandonedStreamGrace},
  };
  for (const auto& [key, value] : values) {
    const auto field = fields.find(key);
    if (field == fields.end()) throw SharedError::decodingFailed("Tympan timing: unknown key " + key);
    if (value < 0) throw SharedError::decodingFailed("Tympan timing: negative " + key);
    *field->second = std::chrono::milliseconds(value);
  }
}

void TympanTestSettings::applyFromEnvironment(EngineRegistry& registry, TympanOptions& options,
                                              asio::any_io_executor executor) {
  if (const char* engines = std::getenv(kEnginesVariable); engines && *engines) {
    installTestEngines(registry, TestEngineSettings::fromJson(engines), std::make_shared<TestEngineJournal>(),
                       std::move(executor));
  }
  if (const char* timing = std::getenv(kTimingVariable); timing && *timing) applyTiming(timing, options);
}

}  // namespace parlix
