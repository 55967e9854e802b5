// Groups consecutive recognised text by speaker label into runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

// A value owned by one Soniox engine stream; not shared between threads.
class SonioxSpeakerRunAccumulator {
 public:
  struct Run {
    std::optional<std::string> speaker;
    std::string text;
    std::optional<int64_t> startMs;
    std::optional<int64_t> endMs;
    bool operator==(const Run&) const = default;
  };

  // Same speaker as the last run (both absent, or equal texts): the text is appended
  // without a separator and the end moves when one is given. Otherwise a new run.
  void append(std::string_view text, const std::optional<std::string>& speaker, std::optional<int64_t> startMs,
              std::optional<int64_t> endMs);
  bool hasLabeledSpeaker() const;
  void reset() { runs_.clear(); }
  const std::vector<Run>& runs() const { return runs_; }

  bool operator==(const SonioxSpeakerRunAccumulator&) const = default;

 private:
  std::vector<Run> runs_;
};

}  // namespace parlix
