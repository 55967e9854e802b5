// Folds one engine's partial and final results into readable text: completed utterances,
// the final text of the utterance in progress, the interim text, and the longest text
// seen as a fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlix {

struct EngineEvent {
  std::string text;
  bool isFinal = false;
  std::optional<bool> isUtteranceFinal;  // absent counts as false
  std::optional<int64_t> startMs;
  std::optional<int64_t> durationMs;
  bool operator==(const EngineEvent&) const = default;
};

// A plain value with no threads of its own; its owner serialises access. A new final
// text revises the segment in progress when its timing overlaps it, or, without timing,
// when one text begins with the other; otherwise the segment is committed first.
class EngineAccumulator {
 public:
  struct CompletedSegment {
    std::string text;
    std::optional<int64_t> startMs;
    std::optional<int64_t> durationMs;
    bool operator==(const CompletedSegment&) const = default;
  };

  explicit EngineAccumulator(std::size_t maxEvents) : maxEvents_(maxEvents) {}

  void ingest(const EngineEvent& event);
  // Commits the longest text seen (useLongest) or the buffered final text, then clears
  // the segment in progress.
  void finalizeCurrent(bool useLongest);

  // Completed texts, buffer and interim; a piece follows directly after white space or
  // punctuation and after one blank otherwise; blank pieces are skipped.
  std::string displayText() const;
  std::string finalText() const;  // without the interim
  bool hasUtteranceFinal() const;
  bool isAllFinal() const;

  const std::deque<EngineEvent>& ringEvents() const { return ringEvents_; }
  const std::vector<std::string>& completedUtterances() const { return completedUtterances_; }
  const std::vector<CompletedSegment>& completedSegments() const { return completedSegments_; }

  // Left to right by the rule of displayText().
  static std::string join(const std::vector<std::string_view>& pieces);

 private:
  void commit(std::string text, std::optional<int64_t> startMs, std::optional<int64_t> durationMs);
  void clearSegment();
  std::vector<std::string_view> committedPieces() const;

  std::vector<std::string> completedUtterances_;
  std::deque<EngineEvent> ringEvents_;
  std::vector<CompletedSegment> completedSegments_;
  std::string bufferText_;
  std::string interimText_;
  std::string longestText_;
  std::optional<int64_t> bufferStartMs_;
  std::optional<int64_t> bufferDurationMs_;
  std::size_t maxEvents_;
};

}  // namespace parlix
