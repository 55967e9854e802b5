// The collapse repetition guard.
#include "Tympan/Wrapper/CollapseRepetitionGuard.h"

#include <set>

#include "Shared/Text/UnicodeText.h"
#include "Tympan/Wrapper/TextSets.h"

namespace parlix {

namespace {

constexpr int kStickyAfter = 4;
constexpr int kRecoverAfter = 4;
constexpr std::size_t kDisplayContextCharacters = 64;
constexpr std::size_t kWindowCharacters = 240;
constexpr std::size_t kMinimumBytes = 30;

}  // namespace

std::string_view logName(CollapseGuardAction action) {
  switch (action) {
    case CollapseGuardAction::pass: return "pass";
    case CollapseGuardAction::dropPartial: return "drop_partial";
    case CollapseGuardAction::clearFinal: return "clear_final";
    case CollapseGuardAction::recoverSticky: return "recover_sticky";
  }
  return "pass";
}

std::string CollapseRepetitionGuard::collapseGuardWindow(std::string_view candidate, std::string_view previousDisplay,
                                                         const RawEngineResult& raw) {
  if (raw.textSemantics == SimulatedStreamingTextSemantics::displayOnly) return std::string(candidate);
  const auto current = UnicodeText::trimmingWhitespaceAndNewlines(candidate);
  if (current.empty()) return {};
  const auto previous = UnicodeText::trimmingWhitespaceAndNewlines(previousDisplay);
  if (!previous.empty() && UnicodeText::hasCharacterPrefix(current, previous)) {
    const auto added = TextSets::droppingPrefix(current, UnicodeText::characterCount(previous));
    if (added.empty()) return {};
    return std::string(TextSets::suffix(previous, kDisplayContextCharacters)) + std::string(added);
  }
  return std::string(TextSets::suffix(current, kWindowCharacters));
}

std::string CollapseRepetitionGuard::strippingWhitespaceAndPunctuation(std::string_view text) {
  std::u32string kept;
  for (char32_t c : UnicodeText::scalars(text)) {
    if (!TextSets::isWhiteSpaceProperty(c) && !TextSets::isPunctuation(c)) kept.push_back(c);
  }
  return UnicodeText::utf8(kept);
}

bool CollapseRepetitionGuard::looksCollapsed(std::string_view text) {
  if (text.size() < kMinimumBytes) return false;
  const auto scalars = UnicodeText::scalars(strippingWhitespaceAndPunctuation(text));
  if (scalars.empty()) return false;
  const std::set<char32_t> distinct(scalars.begin(), scalars.end());
  // distinct / total <= 0.1, in integers.
  return distinct.size() * 10 <= scalars.size();
}

CollapseGuardAction CollapseRepetitionGuard::evaluate(std::string_view window, const RawEngineResult& raw) {
  if (raw.isUtteranceFinal || raw.isSessionFinal) {
    const bool clear = stickyCollapse || looksCollapsed(window);
    *this = CollapseRepetitionGuard{};
    return clear ? CollapseGuardAction::clearFinal : CollapseGuardAction::pass;
  }
  if (!stickyCollapse) {
    if (!looksCollapsed(window)) {
      consecutiveLowDiversity = 0;
      return CollapseGuardAction::pass;
    }
    if (++consecutiveLowDiversity < kStickyAfter) return CollapseGuardAction::pass;
    stickyCollapse = true;
    return CollapseGuardAction::dropPartial;
  }
  const auto recent = TextSets::suffix(window, kWindowCharacters);
  if (recent.empty()) return CollapseGuardAction::dropPartial;
  if (looksCollapsed(recent)) {
    consecutiveHealthy = 0;
    return CollapseGuardAction::dropPartial;
  }
  if (++consecutiveHealthy < kRecoverAfter) return CollapseGuardAction::dropPartial;
  *this = CollapseRepetitionGuard{};
  return CollapseGuardAction::recoverSticky;
}

}  // namespace parlix
