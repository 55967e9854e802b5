// Turns a sequence of whole-text snapshots into numbered text updates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlix {

struct SimulatedStreamingTextUpdate {
  std::string text;
  bool isFinal = false;
  bool isUtteranceFinal = false;
  int64_t revision = 0;
  bool operator==(const SimulatedStreamingTextUpdate&) const = default;
};

// A value owned by one stop sequence; not shared between threads.
class PassThroughStreamingAssembler {
 public:
  // Trimmed; nothing for an empty text or one equal to the latest; otherwise the next
  // revision with the given flags (isFinal = session final).
  std::optional<SimulatedStreamingTextUpdate> ingest(std::string_view text, bool isUtteranceFinal,
                                                     bool isSessionFinal);
  // The latest text again as final, with the next revision; nothing before any text.
  std::optional<SimulatedStreamingTextUpdate> finalize();
  void reset();

 private:
  std::string latestText_;
  int64_t revision_ = 0;
};

}  // namespace parlix
