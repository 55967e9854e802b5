// Style observations from finished sessions, and the test whether an edit speaks to style.
#include "Shared/Memory/MemoryStyleObservation.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Perception/AppSurfaceCatalog.h"
#include "Shared/Records/SessionRecord.h"
#include "Shared/Text/RegexHelpers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

constexpr std::size_t kMaxObservedBytes = 8000;
constexpr std::size_t kMaxObservedCharacters = 1000;

bool passesGate(std::string_view text) {
  return !UnicodeText::trimmingWhitespaceAndNewlines(text).empty() && text.size() <= kMaxObservedBytes &&
         UnicodeText::characterCount(text) <= kMaxObservedCharacters;
}

std::string normalized(std::string_view text) { return PostInjectionObservation::normalizedTextForPostInjectionDiff(text); }

double secondsOf(Date date) { return std::chrono::duration<double>(date.time_since_epoch()).count(); }

bool hasLetterOrDigit(std::string_view text) {
  for (const auto character : UnicodeText::characters(text)) {
    if (UnicodeText::isLetter(character) || UnicodeText::isNumber(character)) return true;
  }
  return false;
}

// Every character is white space or punctuation, by the properties of its first scalar.
bool isOnlySpaceAndPunctuation(std::string_view text) {
  for (const auto character : UnicodeText::characters(text)) {
    const char32_t first = UnicodeText::firstScalar(character);
    if (!u_isUWhiteSpace(static_cast<UChar32>(first)) && !UnicodeText::isPunctuation(first)) return false;
  }
  return true;
}

const std::optional<RegularExpression>& numberPattern() {
  static const auto pattern = RegularExpression::make(R"([+\-−]?\d+(?:\.\d+)*)");
  return pattern;
}

const std::vector<RegularExpression>& protectedTokenPatterns() {
  static const std::vector<RegularExpression> patterns = [] {
    std::vector<RegularExpression> compiled;
    for (const char* source : {R"((?i)(?:https?|ftp|mailto):[\S]+)", R"([\w.+\-]+@[\w\-]+\.[\w.\-]+)",
                               R"((?:/|\\)[\w./\\\-]+)", R"([A-Za-z][A-Za-z0-9]*[._\-+#][A-Za-z0-9._\-+#]+)",
                               R"((?<![A-Za-z])[A-Z]{3,}(?![A-Za-z]))"}) {
      // A pattern that does not compile is skipped rather than blocking every observation.
      if (auto regex = RegularExpression::make(source)) compiled.push_back(std::move(*regex));
    }
    return compiled;
  }();
  return patterns;
}

bool isTokenEdgeMark(char32_t s) {
  static constexpr std::u32string_view kMarks = U".,;:!?，。；：！？";
  return kMarks.find(s) != std::u32string_view::npos;
}

std::vector<std::string> protectedTokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::set<std::string> seen;
  for (const auto& pattern : protectedTokenPatterns()) {
    for (const auto& match : RegexHelpers::matches(pattern, text)) {
      std::u32string scalars = UnicodeText::scalars(match);
      std::size_t begin = 0;
      std::size_t end = scalars.size();
      while (begin < end && isTokenEdgeMark(scalars[begin])) ++begin;
      while (end > begin && isTokenEdgeMark(scalars[end - 1])) --end;
      std::string token = UnicodeText::utf8(std::u32string_view(scalars).substr(begin, end - begin));
      if (UnicodeText::characterCount(token) < 2) continue;
      if (seen.insert(token).second) tokens.push_back(std::move(token));
    }
  }
  std::sort(tokens.begin(), tokens.end());
  return tokens;
}

}  // namespace

std::optional<MemoryStyleObservation> MemoryStyleObservation::observation(const SessionRecord& session, Date now) {
  if (session.injectionStatus() != SessionRecord::InjectionStatus::succeeded) return std::nullopt;
  const auto& readBack = session.postInjectionObservation();
  if (!readBack || readBack->mode != PostInjectionObservation::Mode::fragment ||
      readBack->status != PostInjectionObservation::Status::edited) {
    return std::nullopt;
  }
  if (!readBack->observedAtEpoch || !std::isfinite(*readBack->observedAtEpoch)) return std::nullopt;
  const double observedAt = *readBack->observedAtEpoch;
  if (observedAt < secondsOf(session.startTime()) || observedAt > secondsOf(now)) return std::nullopt;
  const auto& transcription = session.transcription();
  if (!transcription || !readBack->observedText) return std::nullopt;
  if (!passesGate(*transcription) || !passesGate(*readBack->observedText)) return std::nullopt;

  const std::string injected = normalized(*transcription);
  const std::string observed = normalized(*readBack->observedText);
  if (normalized(readBack->expectedText) != injected || normalized(readBack->injectedText) != injected) {
    return std::nullopt;
  }
  const auto runs =
      PostInjectionObservation::substantiveDiffRuns(injected, observed, readBack->targetBundleIdentifier);
  if (!runs) return std::nullopt;
  const bool keptContent = std::any_of(runs->begin(), runs->end(), [](const DiffRun& run) {
    return run.kind == DiffRun::Kind::equal && hasLetterOrDigit(run.text);
  });
  if (!keptContent) return std::nullopt;
  const bool deletedSomething =
      std::any_of(runs->begin(), runs->end(), [](const DiffRun& run) { return run.kind == DiffRun::Kind::delete_; });
  if (!deletedSomething) {
    for (const auto& run : *runs) {
      // Inserted words are new content, not a change of style.
      if (run.kind == DiffRun::Kind::insert && !isOnlySpaceAndPunctuation(run.text)) return std::nullopt;
    }
  }

  MemoryStyleObservation o;
  o.sessionID = session.id();
  o.observedAt = dateFromSecondsSince1970(observedAt);
  o.scenario = AppSurfaceCatalog::scenario(readBack->targetBundleIdentifier.value_or(""));
  if (session.enhancedTranscription() && normalized(*session.enhancedTranscription()) == injected) {
    o.stage = Stage::enhancement;
  } else if (session.rawTranscription() && normalized(*session.rawTranscription()) == injected) {
    o.stage = Stage::asr;
  } else {
    o.stage = Stage::unknown;
  }
  o.injectedText = injected;
  o.observedText = observed;
  return o;
}

bool MemoryStyleObservation::canSupportStyleRule() const {
  if (stage == Stage::unknown || scenario == Scenario::general) return false;
  // Without the number pattern no edit can be shown to leave the numbers alone.
  if (!numberPattern()) return false;
  if (RegexHelpers::matches(numberPattern(), injectedText) != RegexHelpers::matches(numberPattern(), observedText)) {
    return false;
  }
  return protectedTokens(injectedText) == protectedTokens(observedText);
}

bool MemoryStyleObservation::operator==(const MemoryStyleObservation& o) const {
  return sessionID == o.sessionID && observedAt == o.observedAt && scenario == o.scenario && stage == o.stage &&
         record_equality::fieldEquals(injectedText, o.injectedText) &&
         record_equality::fieldEquals(observedText, o.observedText);
}

void to_json(nlohmann::json& j, const MemoryStyleObservation& o) {
  j = {{"sessionID", o.sessionID},
       {"observedAt", dateToJson(o.observedAt)},
       {"scenario", o.scenario},
       {"stage", kMemoryStyleObservationStageTable.raw(o.stage)},
       {"injectedText", o.injectedText},
       {"observedText", o.observedText}};
}

void from_json(const nlohmann::json& j, MemoryStyleObservation& o) {
  o.sessionID = requiredField<Uuid>(j, "sessionID");
  o.observedAt = requiredDate(j, "observedAt");
  o.scenario = requiredRawValue(j, "scenario", kScenarioTable);
  o.stage = requiredRawValue(j, "stage", kMemoryStyleObservationStageTable);
  o.injectedText = requiredField<std::string>(j, "injectedText");
  o.observedText = requiredField<std::string>(j, "observedText");
}

}  // namespace parlix
