// Replace-or-append decisions of the token timeline.
#include "Shared/Stream/TokenTimelineAccumulator.h"

#include <algorithm>

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

bool isAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool sameToken(const TokenTimelineAccumulator::Token& a, const TokenTimelineAccumulator::Token& b) {
  return a.startMs == b.startMs && a.endMs == b.endMs && UnicodeText::canonicallyEqual(a.text, b.text);
}

void appendWithBlank(std::string& text, std::string_view addition) {
  if (TokenTimelineAccumulator::needsBlank(text, addition)) text.push_back(' ');
  text.append(addition);
}

}  // namespace

std::string TokenTimelineAccumulator::normalise(std::string_view text) {
  const auto trimmed = UnicodeText::trimmingWhitespaceAndNewlines(text);
  if (trimmed.find_first_of(" \n\t") == std::string_view::npos) return std::string(trimmed);
  std::vector<std::string_view> kept;
  bool dropped = false;
  std::size_t start = 0;
  while (start <= trimmed.size()) {
    const auto end = std::min(trimmed.find_first_of(" \n\t", start), trimmed.size());
    const auto word = trimmed.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (!kept.empty() && UnicodeText::canonicallyEqual(kept.back(), word)) {
      dropped = true;
      continue;
    }
    kept.push_back(word);
  }
  if (!dropped) return std::string(trimmed);
  std::string joined;
  for (const auto& word : kept) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  return joined;
}

bool TokenTimelineAccumulator::needsBlank(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  return isAsciiLetter(UnicodeText::lastScalar(a)) && isAsciiLetter(UnicodeText::firstScalar(b));
}

std::optional<TokenTimelineAccumulator::Output> TokenTimelineAccumulator::apply(
    const std::vector<Token>& tokens, std::optional<int64_t> finalAudioProcMs, bool hasEndMarker) {
  const std::string previousFinal = finalText_;
  const std::string previousInterim = interimText_;

  std::vector<const Token*> finals;
  const Token* lastInterim = nullptr;
  std::string interimCollection;
  for (const Token& token : tokens) {
    if (token.isFinal) {
      if (!finals.empty() && sameToken(*finals.back(), token)) continue;
      finals.push_back(&token);
    } else {
      if (lastInterim && sameToken(*lastInterim, token)) continue;
      lastInterim = &token;
      interimCollection.append(token.text);
    }
    if (token.startMs) utteranceStartMs_ = std::min(utteranceStartMs_.value_or(*token.startMs), *token.startMs);
    if (token.endMs) utteranceEndMs_ = std::max(utteranceEndMs_.value_or(*token.endMs), *token.endMs);
  }

  if (!finals.empty()) {
    std::string concatenated;
    for (const Token* token : finals) concatenated.append(token->text);
    const std::string piece = normalise(concatenated);
    const bool timed = finalAudioProcMs.has_value() ||
                       std::any_of(finals.begin(), finals.end(), [](const Token* t) { return t->endMs.has_value(); });
    bool append = false;
    if (previousFinal.empty()) {
      if (timed) {
        append = true;
      } else {
        finalText_ = piece;
      }
    } else if (UnicodeText::hasCharacterSuffix(previousFinal, piece)) {
      // Already committed.
    } else if (!timed) {
      finalText_ = piece;
    } else if (UnicodeText::hasCharacterPrefix(piece, previousFinal) &&
               UnicodeText::characterCount(piece) > UnicodeText::characterCount(previousFinal)) {
      finalText_ = piece;  // the piece extends what was committed
    } else {
      append = true;
    }
    if (append) {
      // Only what lies beyond the last token's end (or has no end) is new; normally
      // nothing does, and the piece itself is appended.
      std::string addition;
      const auto lastEnd = finals.back()->endMs;
      for (const Token* token : finals) {
        if (!lastEnd || !token->endMs || *token->endMs > *lastEnd) addition.append(token->text);
      }
      if (addition.empty()) addition = piece;
      if (!addition.empty()) appendWithBlank(finalText_, addition);
    }
  }

  const std::string candidate = normalise(interimCollection);
  Output out;
  if (hasEndMarker) {
    if (finals.empty()) {
      const std::string& promoted = candidate.empty() ? previousInterim : candidate;
      if (!promoted.empty()) appendWithBlank(finalText_, promoted);
    }
    interimText_.clear();
    if (!finalText_.empty()) {
      const char32_t last = UnicodeText::lastScalar(finalText_);
      if (!UnicodeText::isWhitespaceOrNewline(last) && !UnicodeText::isPunctuation(last)) finalText_.push_back(' ');
    }
    out.didFinalize = true;
  } else {
    const bool finalChanged = !UnicodeText::canonicallyEqual(finalText_, previousFinal);
    if (finalChanged || (previousInterim.empty() && !candidate.empty()) ||
        (!candidate.empty() && UnicodeText::hasCharacterPrefix(candidate, previousInterim))) {
      interimText_ = candidate;
    }
    if (!finalChanged && UnicodeText::canonicallyEqual(interimText_, previousInterim)) return std::nullopt;
  }

  out.finalText = finalText_;
  out.interimText = interimText_;
  out.displayText = finalText_ + interimText_;
  out.startMs = utteranceStartMs_;
  out.endMs = utteranceEndMs_;
  if (out.didFinalize) *this = TokenTimelineAccumulator();
  return out;
}

}  // namespace parlix
