// The runtime-context block of the user prompt: one escaped element per piece of captured
// context, admitted while the block's character budget lasts, with the subject-history
// line format it shares with the separate history block.
#include <cstdio>
#include <ctime>

#include "Shared/AIEnhancement/AIEnhancementPromptBuilder.h"
#include "Shared/AIEnhancement/AIEnhancementPromptRuntimeContext.h"
#include "Shared/AIEnhancement/ContextRelevanceGate.h"
#include "Shared/AIEnhancement/PromptEscaping.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Perception/AppSurfaceCatalog.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using Clock = std::chrono::system_clock;

constexpr std::string_view kEllipsis = "\u2026";

int64_t len(std::string_view text) { return static_cast<int64_t>(UnicodeText::characterCount(text)); }

std::string trimmed(std::string_view text) { return std::string(UnicodeText::trimmingWhitespaceAndNewlines(text)); }

bool isBlank(std::string_view text) { return UnicodeText::trimmingWhitespaceAndNewlines(text).empty(); }

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

std::string scoreText(double score) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", score);
  return buffer;
}

// Days since the civil epoch of a local calendar date.
int64_t localDayNumber(Clock::time_point t) {
  const std::time_t seconds = Clock::to_time_t(t);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  const std::chrono::year_month_day ymd{std::chrono::year(local.tm_year + 1900),
                                        std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                        std::chrono::day(static_cast<unsigned>(local.tm_mday))};
  return std::chrono::sys_days(ymd).time_since_epoch().count();
}

// White space without the line breaks, trimmed from both ends.
std::string trimSpacesKeepingBreaks(std::string_view text) {
  const std::u32string scalars = UnicodeText::scalars(text);
  auto isSpace = [](char32_t c) { return UnicodeText::isWhitespaceOrNewline(c) && !UnicodeText::isLineBreak(c); };
  std::size_t begin = 0, end = scalars.size();
  while (begin < end && isSpace(scalars[begin])) ++begin;
  while (end > begin && isSpace(scalars[end - 1])) --end;
  return UnicodeText::utf8(std::u32string_view(scalars).substr(begin, end - begin));
}

// The element lists, counters and records of one block being built.
struct BlockState {
  int64_t budget = 0;
  int64_t used = 0;
  int64_t reserve = 0;
  int64_t chars = 0;
  std::vector<std::string> stable, volatileElements, fields, fieldSizes, dropped, rejected, sourceIDs;

  int64_t room(std::string_view skeleton) const { return budget - used - reserve - len(skeleton); }
  bool fits(std::string_view element) const { return used + 1 + len(element) + reserve <= budget; }
  void add(std::string_view name, std::string element, bool stableKind, int64_t contentChars) {
    fieldSizes.push_back(std::string(name) + ":" + std::to_string(len(element)) + ":" + (stableKind ? "s" : "v"));
    fields.emplace_back(name);
    used += 1 + len(element);
    chars += contentChars;
    (stableKind ? stable : volatileElements).push_back(std::move(element));
  }
};

void plainElement(BlockState& s, std::string_view name, std::string_view content, int64_t limit, bool stableKind) {
  const std::string skeleton = "\n  <" + std::string(name) + "></" + std::string(name) + ">";
  const int64_t room = s.room(skeleton);
  if (room < 1) {
    s.dropped.emplace_back(name);
    return;
  }
  const std::string value = promptEscapedText(content, std::min(room, limit));
  if (isBlank(value)) return;
  std::string element = "  <" + std::string(name) + ">" + value + "</" + std::string(name) + ">";
  if (!s.fits(element)) {
    s.dropped.emplace_back(name);
    return;
  }
  s.add(name, std::move(element), stableKind, len(value));
}

// Lines joined and indented, dropping the first until they fit `cap`; the indices kept.
std::string fitLines(std::vector<std::pair<std::size_t, std::string>>& lines, int64_t cap) {
  while (!lines.empty()) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) text += "\n";
      text += "    " + lines[i].second;
    }
    if (len(text) <= cap) return text;
    lines.erase(lines.begin());
  }
  return {};
}

std::vector<std::size_t> recentCodingInputsElement(BlockState& s, const std::vector<std::string>& inputs) {
  static constexpr std::string_view kName = "recent_coding_inputs";
  const int64_t room = s.room("\n  <recent_coding_inputs>\n  </recent_coding_inputs>");
  if (room < 1) {
    s.dropped.emplace_back(kName);
    return {};
  }
  std::vector<std::pair<std::size_t, std::string>> lines;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::string text = promptEscapedText(UnicodeText::prefix(inputs[i], 600), 8000);
    if (!isBlank(text)) lines.emplace_back(i, std::move(text));
  }
  const std::string text = fitLines(lines, std::min<int64_t>(room, 3200));
  if (lines.empty()) {
    s.dropped.emplace_back(kName);
    return {};
  }
  std::string element = "  <recent_coding_inputs>\n" + text + "\n  </recent_coding_inputs>";
  if (!s.fits(element)) {
    s.dropped.emplace_back(kName);
    return {};
  }
  s.add(kName, std::move(element), false, len(text));
  std::vector<std::size_t> kept;
  for (const auto& [index, line] : lines) kept.push_back(index);
  return kept;
}

void subjectHistoryElement(BlockState& s, const AIEnhancementSubjectHistory& history, bool stableKind) {
  static constexpr std::string_view kName = "subject_history";
  const auto& all = history.utterances;
  const std::size_t first = all.size() > 6 ? all.size() - 6 : 0;
  std::vector<std::pair<std::size_t, std::string>> lines;
  for (std::size_t i = first; i < all.size(); ++i) {
    std::string line = AIEnhancementPromptBuilder::subjectHistoryLine(all[i], history.now);
    if (!isBlank(line)) lines.emplace_back(i, std::string(UnicodeText::prefix(line, 8000)));
  }
  if (lines.empty()) return;
  const int64_t room = s.budget - s.used - s.reserve - 41;
  if (room < 1) {
    s.dropped.emplace_back(kName);
    return;
  }
  const std::string text = fitLines(lines, std::min<int64_t>(room, 900));
  if (lines.empty()) {
    s.dropped.emplace_back(kName);
    return;
  }
  std::string element = "  <subject_history>\n" + text + "\n  </subject_history>";
  if (!s.fits(element)) {
    s.dropped.emplace_back(kName);
    return;
  }
  s.add(kName, std::move(element), stableKind, len(text));
  for (const auto& [index, line] : lines) {
    s.sourceIDs.insert(s.sourceIDs.end(), all[index].sourceIDs.begin(), all[index].sourceIDs.end());
  }
}

std::optional<std::string> codingSessionContent(const AIEnhancementPromptRuntimeContext& c) {
  const struct {
    const char* label;
    const std::optional<std::string>& field;
    std::size_t limit;
  } kLines[] = {{"Project", c.vibeProjectTag(), 240}, {"Task", c.vibeTaskSummary(), 240}, {"About", c.vibeProjectBrief(), 160}};
  std::vector<std::string> lines;
  for (const auto& line : kLines) {
    if (!line.field || isBlank(*line.field)) continue;
    lines.push_back(std::string(line.label) + ": " + std::string(UnicodeText::prefix(trimmed(*line.field), line.limit)));
  }
  if (lines.empty()) return std::nullopt;
  return "\n" + joined(lines, "\n") + "\n";
}

}  // namespace

std::string AIEnhancementPromptBuilder::caretMarkedFieldText(std::string_view before, const std::optional<std::string>& after) {
  std::string out;
  const auto beforeChars = UnicodeText::characters(before);
  if (beforeChars.size() > 1400) {
    out += kEllipsis;
    out += before.substr(static_cast<std::size_t>(beforeChars[beforeChars.size() - 1400].data() - before.data()));
  } else {
    out += before;
  }
  out += caretMarker;
  const std::string_view rest = after ? std::string_view(*after) : std::string_view();
  if (UnicodeText::characterCount(rest) > 500) {
    out += UnicodeText::prefix(rest, 500);
    out += kEllipsis;
  } else {
    out += rest;
  }
  return out;
}

std::string AIEnhancementPromptBuilder::relativeDayLabel(Clock::time_point recorded, Clock::time_point now) {
  const int64_t days = localDayNumber(now) - localDayNumber(recorded);
  if (days <= 0) return "today";
  if (days == 1) return "yesterday";
  if (days < 14) return std::to_string(days) + " days ago";
  return std::to_string(days / 7) + " weeks ago";
}

std::string AIEnhancementPromptBuilder::subjectHistoryLine(const AIEnhancementSubjectUtterance& u, Clock::time_point now) {
  std::vector<std::string> pieces;
  for (std::string_view piece : UnicodeText::splitAtLineBreakCharacters(u.text)) {
    if (!piece.empty()) pieces.emplace_back(piece);
  }
  const std::string text = promptEscapedText(trimSpacesKeepingBreaks(joined(pieces, " ")));
  if (text.empty()) return {};
  const std::string when = u.recordedAt ? relativeDayLabel(*u.recordedAt, now) + "; " + CodableHelpers::iso8601(*u.recordedAt)
                                        : "tool history; time unknown";
  std::string line = "    [" + when + "]";
  if (u.isSuperseded) line += " [superseded]";
  if (u.provenance) {
    using Source = LearningTextProvenance::Source;
    switch (u.provenance->source) {
      case Source::rawTranscription: line += " [raw ASR]"; break;
      case Source::enhancedTranscription: line += " [AI processed; unconfirmed]"; break;
      case Source::transcription:
        if (u.provenance->aiEnhancementRecorded) line += " [AI processed; unconfirmed]";
        break;
      case Source::postInjectionEdit: line += " [observed edit; not confirmation]"; break;
      case Source::unknown: break;
    }
  }
  return line + " " + text;
}

AIEnhancementPromptBuilder::RuntimeContextBlock AIEnhancementPromptBuilder::runtimeContextBlock(
    const AIEnhancementPromptRuntimeContext& c, std::string_view nonce, int64_t budget,
    const std::vector<std::string>& codingInputs) {
  const std::string tag = "parlix_runtime_context_" + std::string(nonce);
  const std::string openingTag = "<" + tag + ">";
  const std::string closingTag = "</" + tag + ">";
  BlockState s;
  s.budget = budget;
  s.used = len(openingTag);
  s.reserve = 1 + len(closingTag);

  const std::string& anchor = c.prefixAnchorTranscription() ? *c.prefixAnchorTranscription() : c.transcription();
  std::optional<std::string> windowBody = c.windowBodyText();
  if (windowBody) {
    const auto verdict = ContextRelevanceGate::evaluate(anchor, *windowBody);
    if (verdict.reason == ContextRelevanceGate::Reason::belowThreshold) {
      windowBody.reset();
      s.rejected.push_back("window_body(" + scoreText(verdict.score) + ")");
    }
  }
  std::vector<std::string> inputs = codingInputs;
  if (!inputs.empty()) {
    const auto verdict = ContextRelevanceGate::evaluate(anchor, joined(inputs, "\n"));
    if (verdict.reason == ContextRelevanceGate::Reason::belowThreshold) {
      inputs.clear();
      s.rejected.push_back("recent_coding_inputs(" + scoreText(verdict.score) + ")");
    }
  }

  if (c.appName()) plainElement(s, "app_name", *c.appName(), 240, false);
  if (c.appBundle()) plainElement(s, "app_bundle", *c.appBundle(), 240, true);
  plainElement(s, "scenario", kScenarioTable.raw(AppSurfaceCatalog::scenario(c.appBundle())), 80, true);
  plainElement(s, "datetime", c.datetime(), 240, false);
  if (c.windowTitle()) plainElement(s, "window_title", *c.windowTitle(), 240, true);
  if (c.textBeforeCaret()) {
    plainElement(s, "focused_field_text", caretMarkedFieldText(*c.textBeforeCaret(), c.textAfterCaret()), 2000, true);
  } else if (c.focusedFieldText()) {
    plainElement(s, "focused_field_text", *c.focusedFieldText(), 2000, true);
  }
  if (c.selectedText()) plainElement(s, "selected_text", *c.selectedText(), 1000, true);
  if (const auto session = codingSessionContent(c)) plainElement(s, "coding_session", *session, 688, true);
  if (!c.subjectHistorySnapshot() && c.subjectHistory()) subjectHistoryElement(s, *c.subjectHistory(), true);
  std::vector<std::size_t> keptInputs;
  if (!inputs.empty()) keptInputs = recentCodingInputsElement(s, inputs);
  const std::vector<std::string> gateSafe = s.stable;
  if (windowBody) plainElement(s, "window_body", *windowBody, 4000, true);
  if (c.clipboard()) plainElement(s, "clipboard", *c.clipboard(), 1000, false);
  if (!c.subjectHistorySnapshot() && !c.subjectHistory() && inputs.empty() && c.fallbackSubjectHistory()) {
    subjectHistoryElement(s, *c.fallbackSubjectHistory(), false);
  }

  RuntimeContextBlock block;
  if (s.fields.empty()) {
    block.metadata = AIEnhancementRuntimeContextMetadata::make(false, 0, {}, 0, s.dropped, s.rejected, {}, {});
    return block;
  }
  auto withOpening = [&](const std::vector<std::string>& elements) {
    std::vector<std::string> lines = {openingTag};
    lines.insert(lines.end(), elements.begin(), elements.end());
    return joined(lines, "\n") + "\n";
  };
  block.opening = openingTag + "\n";
  block.stableText = withOpening(s.stable);
  block.gateSafeStableText = withOpening(gateSafe);
  std::vector<std::string> tail = s.volatileElements;
  tail.push_back(closingTag);
  block.volatileText = joined(tail, "\n") + "\n\n";
  block.metadata = AIEnhancementRuntimeContextMetadata::make(
      true, s.chars, s.fields, len(block.stableText) + len(block.volatileText) - 2, s.dropped, s.rejected, s.fieldSizes,
      s.sourceIDs);
  for (std::size_t index : keptInputs) {
    if (UnicodeText::characterCount(inputs[index]) <= 600) block.renderedCodingInputs.push_back(inputs[index]);
  }
  return block;
}

std::vector<std::string> AIEnhancementPromptBuilder::subjectHistoryToolHistory(const AIEnhancementPromptRuntimeContext& c,
                                                                               std::string_view nonce) {
  if (c.recentCodingInputs().empty()) return {};
  const std::string historyTag = "parlix_runtime_context_" + std::string(nonce) + "_history";
  const std::string opening = "<" + historyTag + ">\n  <subject_history>\n";
  const std::string closing = "\n  </subject_history>\n</" + historyTag + ">";
  return runtimeContextBlock(c, nonce, 7100 - len(opening) - len(closing), c.recentCodingInputs()).renderedCodingInputs;
}

}  // namespace parlix
