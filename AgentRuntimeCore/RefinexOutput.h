// RefinexOutput: the result of one rewrite, from a subscription runtime or any other
// rewrite provider.
#pragma once

#include <optional>
#include <string>

namespace parlix {

// A value; any thread.
struct RefinexOutput {
  std::string rawText;                          // the model's answer as received
  std::string text;                             // the rewritten text the application uses
  std::string cleanupAction;                    // the clean-up step from rawText to text
  std::optional<double> decodeTokensPerSecond;  // when the provider measures it
  std::optional<std::string> terminationReason; // when the provider reports it
  bool operator==(const RefinexOutput&) const = default;
};

}  // namespace parlix
