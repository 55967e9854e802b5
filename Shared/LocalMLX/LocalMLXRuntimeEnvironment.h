// Developer switches of the local language-model runtime read from the environment, its
// memory and idle defaults, and the duration measure its metrics use.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace parlix {

// Stateless apart from cacheLimitMB, fixed at first use. Any thread.
class LocalMLXRuntimeEnvironment {
 public:
  static constexpr int64_t defaultCacheLimitMB = 512;
  static constexpr double defaultIdleUnloadSeconds = 1800.0;

  // A variable that is missing or blank gives defaultValue; one that is not a plain
  // base-10 integer (optional sign) in 64 bits gives defaultValue too; a negative number
  // gives nullopt; any other is clamped to [minimum, maximum].
  static std::optional<int64_t> integerEnvironmentValue(const std::string& key, int64_t defaultValue, int64_t minimum,
                                                        int64_t maximum);
  // on/true/yes/enforce/1 and off/false/no/0 in any case, spaces trimmed; else the default.
  static bool boolEnvironmentValue(const std::string& key, bool defaultValue);
  // PARLIX_LOCAL_MLX_IDLE_UNLOAD_SECONDS as a number of seconds, capped at 86400; nullopt
  // when unset, not one whole number, or negative.
  static std::optional<double> resolveIdleUnloadOverride();
  // PARLIX_LOCAL_MLX_CACHE_LIMIT_MB in [0, 4096], default 512; nullopt when negative.
  // Read once per process.
  static std::optional<int64_t> cacheLimitMB();
};

// Whole milliseconds from `start` to now, truncated; negative for a start in the future.
template <class Clock, class Duration>
int64_t elapsedMilliseconds(std::chrono::time_point<Clock, Duration> start) {
  const std::chrono::duration<double> seconds = Clock::now() - start;
  return static_cast<int64_t>(seconds.count() * 1000.0);
}

}  // namespace parlix
