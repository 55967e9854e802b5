// Segment commits, overlap tests and joining of the engine event accumulator.
#include "Shared/Stream/EngineAccumulator.h"

#include <algorithm>

#include "Shared/Foundation/CheckedNumbers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

// Stretches closer than this before an earlier one still count as the same speech.
constexpr int64_t kOverlapToleranceMs = 100;

struct Stretch {
  int64_t start;
  int64_t end;
};

// A stretch needs both times; one whose end does not fit 64 bits counts as untimed.
std::optional<Stretch> stretch(std::optional<int64_t> startMs, std::optional<int64_t> durationMs) {
  if (!startMs || !durationMs) return std::nullopt;
  const auto end = CheckedNumbers::add(*startMs, *durationMs);
  if (!end) return std::nullopt;
  return Stretch{*startMs, *end};
}

// Whether `next` lies wholly apart from `earlier`: at or after its end, or ending more
// than the tolerance before its start.
bool apart(const Stretch& earlier, const Stretch& next) {
  if (next.start >= earlier.end) return true;
  const auto paddedEnd = CheckedNumbers::add(next.end, kOverlapToleranceMs);
  return paddedEnd && *paddedEnd < earlier.start;
}

bool isBlank(std::string_view text) { return UnicodeText::trimmingWhitespaceAndNewlines(text).empty(); }

}  // namespace

void EngineAccumulator::ingest(const EngineEvent& event) {
  if (maxEvents_ > 0) {
    ringEvents_.push_back(event);
    while (ringEvents_.size() > maxEvents_) ringEvents_.pop_front();
  }
  const bool utteranceFinal = event.isUtteranceFinal.value_or(false);
  if (event.isFinal && !event.text.empty()) {
    interimText_.clear();
    if (UnicodeText::characterCount(event.text) >= UnicodeText::characterCount(longestText_)) longestText_ = event.text;
    if (!utteranceFinal && !bufferText_.empty()) {
      bool startsNew = false;
      const auto buffered = stretch(bufferStartMs_, bufferDurationMs_);
      const auto incoming = stretch(event.startMs, event.durationMs);
      if (buffered && incoming) {
        startsNew = apart(*buffered, *incoming);
      } else {
        const auto a = UnicodeText::trimmingWhitespaceAndNewlines(bufferText_);
        const auto b = UnicodeText::trimmingWhitespaceAndNewlines(event.text);
        startsNew = !UnicodeText::hasCharacterPrefix(a, b) && !UnicodeText::hasCharacterPrefix(b, a);
      }
      if (startsNew) commit(bufferText_, bufferStartMs_, bufferDurationMs_);
    }
    bufferText_ = event.text;
    bufferStartMs_ = event.startMs;
    bufferDurationMs_ = event.durationMs;
  } else if (!event.isFinal && !utteranceFinal) {
    if (!event.text.empty()) {
      interimText_ = event.text;
      if (UnicodeText::characterCount(event.text) >= UnicodeText::characterCount(longestText_)) {
        longestText_ = event.text;
      }
    }
    return;
  }
  if (utteranceFinal) {
    if (!bufferText_.empty()) commit(bufferText_, bufferStartMs_, bufferDurationMs_);
    clearSegment();
  }
}

void EngineAccumulator::finalizeCurrent(bool useLongest) {
  const std::string text = useLongest ? longestText_ : bufferText_;
  if (!text.empty()) commit(text, bufferStartMs_, bufferDurationMs_);
  clearSegment();
}

void EngineAccumulator::commit(std::string text, std::optional<int64_t> startMs, std::optional<int64_t> durationMs) {
  if (!completedSegments_.empty()) {
    const auto& last = completedSegments_.back();
    const auto earlier = stretch(last.startMs, last.durationMs);
    const auto next = stretch(startMs, durationMs);
    if (earlier && next && !apart(*earlier, *next)) {
      completedSegments_.back() = CompletedSegment{text, startMs, durationMs};
      completedUtterances_.back() = std::move(text);
      return;
    }
  }
  completedSegments_.push_back(CompletedSegment{text, startMs, durationMs});
  completedUtterances_.push_back(std::move(text));
}

void EngineAccumulator::clearSegment() {
  bufferText_.clear();
  interimText_.clear();
  longestText_.clear();
  bufferStartMs_.reset();
  bufferDurationMs_.reset();
}

std::string EngineAccumulator::join(const std::vector<std::string_view>& pieces) {
  std::string joined;
  bool first = true;
  for (const auto piece : pieces) {
    if (isBlank(piece)) continue;
    if (!first) {
      const char32_t last = UnicodeText::lastScalar(joined);
      if (!UnicodeText::isWhitespaceOrNewline(last) && !UnicodeText::isPunctuation(last)) joined.push_back(' ');
    }
    joined.append(piece);
    first = false;
  }
  return joined;
}

std::vector<std::string_view> EngineAccumulator::committedPieces() const {
  std::vector<std::string_view> pieces(completedUtterances_.begin(), completedUtterances_.end());
  pieces.push_back(bufferText_);
  return pieces;
}

std::string EngineAccumulator::displayText() const {
  auto pieces = committedPieces();
  pieces.push_back(interimText_);
  return join(pieces);
}

std::string EngineAccumulator::finalText() const { return join(committedPieces()); }

bool EngineAccumulator::hasUtteranceFinal() const {
  return std::any_of(ringEvents_.begin(), ringEvents_.end(),
                     [](const EngineEvent& e) { return e.isUtteranceFinal.value_or(false); });
}

bool EngineAccumulator::isAllFinal() const { return isBlank(interimText_) && !finalText().empty(); }

}  // namespace parlix
