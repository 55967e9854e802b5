// Watches one session's results for a collapsed recogniser (partials that repeat one or
// two syllables over and over), drops them while it lasts and clears collapsed finals.
#pragma once

#include <string>
#include <string_view>

#include "Tympan/Core/RawEngineResult.h"

namespace parlix {

enum class CollapseGuardAction { pass, dropPartial, clearFinal, recoverSticky };

// "drop_partial", "clear_final", "recover_sticky"; "pass" for pass.
std::string_view logName(CollapseGuardAction action);

// A value kept per session by the engine wrapper and used on its queue only.
// Normal → sticky at the fourth collapsed partial in a row; sticky → normal at the fourth
// healthy partial in a row or at any final; any final resets it completely.
struct CollapseRepetitionGuard {
  int consecutiveLowDiversity = 0;
  bool stickyCollapse = false;
  int consecutiveHealthy = 0;

  CollapseGuardAction evaluate(std::string_view window, const RawEngineResult& raw);

  bool operator==(const CollapseRepetitionGuard&) const = default;

  // What the guard looks at: for display-only text the candidate itself; otherwise what
  // the candidate adds to the previous display (with the display's last 64 characters
  // before it), or the candidate's last 240 characters when it does not extend it.
  static std::string collapseGuardWindow(std::string_view candidate, std::string_view previousDisplay,
                                         const RawEngineResult& raw);
  // 30 UTF-8 bytes or more, and at most one distinct scalar in ten once white space and
  // punctuation are removed.
  static bool looksCollapsed(std::string_view text);
  static std::string strippingWhitespaceAndPunctuation(std::string_view text);
};

}  // namespace parlix
