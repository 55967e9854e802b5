// How fast language models have really been on this machine and account: decode speeds
// from the usage fields of replies and the response times of rewrites, per model and
// request shape, kept across launches.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Parlix/Settings/AIProviderConfig.h"

namespace parlix::platform {
class UserDefaults;
}

namespace parlix {

// Lives on the main thread: every instance method runs there. The static functions touch
// no state and may run on any thread.
//
// Samples are kept per measurement key (the last 5 each); keys beyond the 128 most
// recently recorded are forgotten. With a defaults store the whole state is rewritten
// under "aiModelDecodeSpeed.v1" and "aiModelDecodeSpeed.v1.order" after every accepted
// sample; without one it lives in memory only.
class AIModelSpeedMeasurements {
 public:
  static constexpr std::size_t kSamplesPerKey = 5;
  static constexpr std::size_t kMaxKeys = 128;
  static constexpr std::string_view kSamplesKey = "aiModelDecodeSpeed.v1";
  static constexpr std::string_view kOrderKey = "aiModelDecodeSpeed.v1.order";

  // The facts of this machine that local providers' keys include.
  struct MachineFacts {
    std::string hostName;
    std::string chipBrand;
  };

  // Made on first use with the standard defaults, or memory-only under a test runner.
  static AIModelSpeedMeasurements& shared();

  // Loads the stored state; nullptr keeps everything in memory.
  explicit AIModelSpeedMeasurements(platform::UserDefaults* defaults);

  // Tokens per second from one reply object's usage fields ("eval_count"/"eval_duration",
  // or "usage" / "x_groq.usage" with "completion_tokens" and "completion_time", the
  // time falling back to "time_info"); nullopt below 2 tokens or without a usable time.
  static std::optional<double> decodeTokensPerSecond(const nlohmann::json& reply);
  // 64 lower-case hex characters: SHA-256 of the length-prefixed components provider,
  // model, base URL, effort, tier and the audio flag (plus host name, chip and "release"
  // for the local providers).
  static std::string measurementKey(AIProvider provider, const std::string& model,
                                    const std::optional<std::string>& baseURL,
                                    const std::optional<std::string>& reasoningEffort,
                                    const std::optional<std::string>& serviceTier, bool includesInputAudio);
  static std::string measurementKey(AIProvider provider, const std::string& model,
                                    const std::optional<std::string>& baseURL,
                                    const std::optional<std::string>& reasoningEffort,
                                    const std::optional<std::string>& serviceTier, bool includesInputAudio,
                                    const MachineFacts& machine);
  static const MachineFacts& thisMachine();
  // Finite, above 0 and below 1000000.
  static bool isValidSample(double value);

  void recordDecodeSpeed(std::optional<double> sample, const std::string& key);
  // Kept under "response:" + key.
  void recordResponseSeconds(double seconds, const std::string& key);
  // Median of the key's samples (mean of the middle two for an even count).
  std::optional<double> median(const std::string& key) const;
  std::optional<double> measuredDecodeSpeed(const AIProviderConfig& config, const std::optional<std::string>& baseURL,
                                            bool includesInputAudio) const;
  std::optional<double> measuredResponseSeconds(const AIProviderConfig& config,
                                                const std::optional<std::string>& baseURL,
                                                bool includesInputAudio) const;

  const std::map<std::string, std::vector<double>>& samples() const { return samples_; }
  const std::vector<std::string>& recency() const { return recency_; }

  // Runs `observer` on the main thread after every change; returns a token for removal.
  int addObserver(std::function<void()> observer);
  void removeObserver(int token);

 private:
  void notify();

  platform::UserDefaults* defaults_;
  std::map<std::string, std::vector<double>> samples_;
  std::vector<std::string> recency_;
  std::map<int, std::function<void()>> observers_;
  int nextObserver_ = 0;
};

}  // namespace parlix
