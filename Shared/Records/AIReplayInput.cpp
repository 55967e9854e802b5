// Prompt template capture and rendering, corrections, the language-model replay input
// and replay reports.
#include "Shared/Records/AIReplayInput.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Shared/AIEnhancement/AIEnhancementPromptBuilder.h"
#include "Shared/AIEnhancement/PromptContextSanitizer.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Records/RecordFingerprint.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using record_equality::fieldEquals;

constexpr std::string_view kInputPrefix = "parlix_input_";
constexpr std::string_view kTaskPrefix = "parlix_task_";

bool isAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

struct TagMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool closing = false;
};

// The leftmost tag at or after `from` of the form </?parlix_(input|task)_[A-Za-z0-9]+>.
std::optional<TagMatch> nextTag(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1)) {
    std::size_t i = at + 1;
    const bool closing = i < text.size() && text[i] == '/';
    if (closing) ++i;
    std::string_view rest = text.substr(i);
    std::size_t nameLength = 0;
    if (rest.starts_with(kInputPrefix)) {
      nameLength = kInputPrefix.size();
    } else if (rest.starts_with(kTaskPrefix)) {
      nameLength = kTaskPrefix.size();
    } else {
      continue;
    }
    std::size_t j = i + nameLength;
    const std::size_t suffixBegin = j;
    while (j < text.size() && isAsciiAlnum(text[j])) ++j;
    if (j == suffixBegin || j >= text.size() || text[j] != '>') continue;
    return TagMatch{at, j + 1, closing};
  }
  return std::nullopt;
}

struct TagPair {
  std::string name;
  std::size_t openEnd = 0;     // end of the opening tag
  std::size_t closeBegin = 0;  // start of the closing tag
};

bool isNewlineCharacter(std::string_view character) { return UnicodeText::isLineBreak(character); }

}  // namespace

void to_json(nlohmann::json& j, ReplayCaptureSource source) { j = kReplayCaptureSourceTable.raw(source); }

void from_json(const nlohmann::json& j, ReplayCaptureSource& source) {
  source = rawValueFromJson(j, kReplayCaptureSourceTable, "ReplayCaptureSource");
}

std::optional<AIReplayPromptTemplate> AIReplayPromptTemplate::capture(const AIEnhancementPromptEnvelope& envelope) {
  const std::string_view user = envelope.user;
  std::vector<TagPair> pairs;
  std::size_t position = 0;
  while (auto tag = nextTag(user, position)) {
    if (tag->closing) return std::nullopt;
    const std::string name(user.substr(tag->begin + 1, tag->end - tag->begin - 2));
    const std::string closer = "</" + name + ">";
    const auto closeAt = user.find(closer, tag->end);
    if (closeAt == std::string_view::npos) return std::nullopt;
    pairs.push_back({name, tag->end, closeAt});
    if (pairs.size() == 3) return std::nullopt;
    position = closeAt + closer.size();
  }
  if (pairs.size() != 2) return std::nullopt;

  const auto input = std::find_if(pairs.begin(), pairs.end(),
                                  [](const TagPair& p) { return std::string_view(p.name).starts_with(kInputPrefix); });
  if (input == pairs.end()) return std::nullopt;
  const std::string taskTag = std::string(kTaskPrefix) + input->name.substr(kInputPrefix.size());
  if (std::count_if(pairs.begin(), pairs.end(), [&](const TagPair& p) { return p.name == taskTag; }) != 1) {
    return std::nullopt;
  }

  std::size_t start = input->openEnd;
  std::size_t end = input->closeBegin;
  const auto firstCharacters = UnicodeText::characters(user.substr(start, end - start));
  if (!firstCharacters.empty() && isNewlineCharacter(firstCharacters.front())) start += firstCharacters.front().size();
  if (start < end) {
    const auto rest = UnicodeText::characters(user.substr(start, end - start));
    if (!rest.empty() && isNewlineCharacter(rest.back())) end -= rest.back().size();
  }
  if (end < start) return std::nullopt;

  AIReplayPromptTemplate t;
  t.system_ = envelope.system;
  t.userPrefix_ = std::string(user.substr(0, start));
  t.userSuffix_ = std::string(user.substr(end));
  t.inputTag_ = input->name;
  t.taskTag_ = taskTag;
  t.mode_ = envelope.mode;
  return t;
}

AIReplayPromptTemplate AIReplayPromptTemplate::decoded(std::string system, std::string userPrefix,
                                                       std::string userSuffix, std::string inputTag,
                                                       std::string taskTag, AIEnhancementPromptMode mode) {
  AIReplayPromptTemplate t;
  t.system_ = std::move(system);
  t.userPrefix_ = std::move(userPrefix);
  t.userSuffix_ = std::move(userSuffix);
  t.inputTag_ = std::move(inputTag);
  t.taskTag_ = std::move(taskTag);
  t.mode_ = mode;
  return t;
}

AIEnhancementPromptEnvelope AIReplayPromptTemplate::render(std::string_view input) const {
  const std::string cleaned = PromptContextSanitizer::sanitize(input).cleaned;
  const std::string escaped = AIEnhancementPromptBuilder::escapeBoundaryClosers(cleaned, {inputTag_, taskTag_});
  AIEnhancementPromptEnvelope envelope;
  envelope.system = system_;
  envelope.user = userPrefix_ + escaped + userSuffix_;
  envelope.mode = mode_;
  envelope.runtimeContextMetadata = AIEnhancementRuntimeContextMetadata::empty();
  return envelope;
}

AIEnhancementPromptEnvelope AIReplayPromptTemplate::renderForEnhancement(std::string_view input) const {
  AIEnhancementPromptEnvelope envelope = render(input);
  if (mode_ == AIEnhancementPromptMode::passthrough) return envelope;
  const std::string boundary = AIEnhancementPromptBuilder::textOnlyBoundary(inputTag_, taskTag_);
  if (system_.find(boundary) != std::string::npos) return envelope;
  envelope.system = system_ +
                    "\n\nThe following current text-only boundary supersedes any conflicting older instruction or "
                    "exception above.\n" +
                    boundary;
  return envelope;
}

bool AIReplayPromptTemplate::operator==(const AIReplayPromptTemplate& o) const {
  return fieldEquals(system_, o.system_) && fieldEquals(userPrefix_, o.userPrefix_) &&
         fieldEquals(userSuffix_, o.userSuffix_) && fieldEquals(inputTag_, o.inputTag_) &&
         fieldEquals(taskTag_, o.taskTag_) && mode_ == o.mode_;
}

void to_json(nlohmann::json& j, const AIReplayPromptTemplate& t) {
  j = {{"system", t.system()},     {"userPrefix", t.userPrefix()}, {"userSuffix", t.userSuffix()},
       {"inputTag", t.inputTag()}, {"taskTag", t.taskTag()},       {"mode", t.mode()}};
}

AIReplayCorrection AIReplayCorrection::make(std::vector<std::string> wrongForms, std::string primary,
                                            std::vector<std::string> shields) {
  AIReplayCorrection c{std::move(wrongForms), std::move(primary), std::nullopt};
  if (!shields.empty()) c.shields = std::move(shields);
  return c;
}

AIReplayCorrection AIReplayCorrection::from(const AIEnhancementMemoryCorrection& correction) {
  return make(correction.wrongForms, correction.primary, correction.shields);
}

AIEnhancementMemoryCorrection AIReplayCorrection::memoryCorrection() const {
  return {wrongForms, primary, shields.value_or(std::vector<std::string>{})};
}

bool AIReplayCorrection::operator==(const AIReplayCorrection& o) const {
  return fieldEquals(wrongForms, o.wrongForms) && fieldEquals(primary, o.primary) && fieldEquals(shields, o.shields);
}

void to_json(nlohmann::json& j, const AIReplayCorrection& c) {
  j = {{"wrongForms", c.wrongForms}, {"primary", c.primary}};
  putOptional(j, "shields", c.shields);
}

void from_json(const nlohmann::json& j, AIReplayCorrection& c) {
  c.wrongForms = requiredField<std::vector<std::string>>(j, "wrongForms");
  c.primary = requiredField<std::string>(j, "primary");
  c.shields = optionalField<std::vector<std::string>>(j, "shields");
}

std::string AIReplayInput::requestFingerprint() const {
  AIReplayInput copy = *this;
  copy.profileUsageSnapshot.reset();
  return record_fingerprint::fingerprint(nlohmann::json(copy));
}

bool AIReplayInput::operator==(const AIReplayInput& o) const {
  return profileUsageSnapshot == o.profileUsageSnapshot && capturedFrom == o.capturedFrom &&
         fieldEquals(originalProvider, o.originalProvider) && fieldEquals(originalModel, o.originalModel) &&
         textPrompt == o.textPrompt && audioPrompt == o.audioPrompt && promptMode == o.promptMode &&
         phaseBudgetMs == o.phaseBudgetMs && timeoutMs == o.timeoutMs &&
         fieldEquals(reasoningEffort, o.reasoningEffort) && fieldEquals(serviceTier, o.serviceTier) &&
         audioSecondPassUsed == o.audioSecondPassUsed && fieldEquals(userInstructionsHint, o.userInstructionsHint) &&
         fieldEquals(recentCodingInputs, o.recentCodingInputs) && confirmedCorrections == o.confirmedCorrections;
}

void to_json(nlohmann::json& j, const AIReplayInput& input) {
  j = {{"capturedFrom", input.capturedFrom},
       {"originalProvider", input.originalProvider},
       {"originalModel", input.originalModel},
       {"textPrompt", input.textPrompt},
       {"promptMode", input.promptMode},
       {"timeoutMs", input.timeoutMs},
       {"audioSecondPassUsed", input.audioSecondPassUsed},
       {"recentCodingInputs", input.recentCodingInputs},
       {"confirmedCorrections", input.confirmedCorrections}};
  putOptional(j, "profileUsageSnapshot", input.profileUsageSnapshot);
  putOptional(j, "audioPrompt", input.audioPrompt);
  putOptional(j, "phaseBudgetMs", input.phaseBudgetMs);
  putOptional(j, "reasoningEffort", input.reasoningEffort);
  putOptional(j, "serviceTier", input.serviceTier);
  putOptional(j, "userInstructionsHint", input.userInstructionsHint);
}

ReplayExecutionReport ReplayExecutionReport::make(std::string mode, std::string source, bool applied,
                                                  std::string executor, Date timestamp,
                                                  std::vector<std::string> reasons, std::string requestFingerprint) {
  std::sort(reasons.begin(), reasons.end(), UnicodeText::canonicallyLess);
  reasons.erase(std::unique(reasons.begin(), reasons.end(), UnicodeText::canonicallyEqual), reasons.end());
  return {std::move(mode), std::move(source), applied, std::move(executor), timestamp, std::move(reasons),
          std::move(requestFingerprint)};
}

bool ReplayExecutionReport::operator==(const ReplayExecutionReport& o) const {
  return fieldEquals(mode, o.mode) && fieldEquals(source, o.source) && applied == o.applied &&
         fieldEquals(executor, o.executor) && timestamp == o.timestamp && fieldEquals(reasons, o.reasons) &&
         fieldEquals(requestFingerprint, o.requestFingerprint);
}

void to_json(nlohmann::json& j, const ReplayExecutionReport& r) {
  j = {{"mode", r.mode},
       {"source", r.source},
       {"applied", r.applied},
       {"executor", r.executor},
       {"timestamp", dateToJson(r.timestamp)},
       {"reasons", r.reasons},
       {"requestFingerprint", r.requestFingerprint}};
}

void from_json(const nlohmann::json& j, ReplayExecutionReport& r) {
  r.mode = requiredField<std::string>(j, "mode");
  r.source = requiredField<std::string>(j, "source");
  r.applied = requiredField<bool>(j, "applied");
  r.executor = requiredField<std::string>(j, "executor");
  r.timestamp = requiredDate(j, "timestamp");
  r.reasons = requiredField<std::vector<std::string>>(j, "reasons");
  r.requestFingerprint = requiredField<std::string>(j, "requestFingerprint");
}

}  // namespace parlix

namespace nlohmann {

parlix::AIReplayPromptTemplate adl_serializer<parlix::AIReplayPromptTemplate>::from_json(const json& j) {
  using namespace parlix;
  return AIReplayPromptTemplate::decoded(
      requiredField<std::string>(j, "system"), requiredField<std::string>(j, "userPrefix"),
      requiredField<std::string>(j, "userSuffix"), requiredField<std::string>(j, "inputTag"),
      requiredField<std::string>(j, "taskTag"), requiredRawValue(j, "mode", kAIEnhancementPromptModeTable));
}

parlix::AIReplayInput adl_serializer<parlix::AIReplayInput>::from_json(const json& j) {
  using namespace parlix;
  AIReplayInput input{
      .profileUsageSnapshot = optionalField<SessionProfileUsageSnapshot>(j, "profileUsageSnapshot"),
      .capturedFrom = requiredRawValue(j, "capturedFrom", kReplayCaptureSourceTable),
      .originalProvider = requiredField<std::string>(j, "originalProvider"),
      .originalModel = requiredField<std::string>(j, "originalModel"),
      .textPrompt = requiredField<AIReplayPromptTemplate>(j, "textPrompt"),
      .audioPrompt = optionalField<AIReplayPromptTemplate>(j, "audioPrompt"),
      .promptMode = requiredRawValue(j, "promptMode", kAIEnhancementPromptModeTable),
      .phaseBudgetMs = optionalField<int64_t>(j, "phaseBudgetMs"),
      .timeoutMs = requiredField<int64_t>(j, "timeoutMs"),
      .reasoningEffort = optionalField<std::string>(j, "reasoningEffort"),
      .serviceTier = optionalField<std::string>(j, "serviceTier"),
      .audioSecondPassUsed = requiredField<bool>(j, "audioSecondPassUsed"),
      .userInstructionsHint = optionalField<std::string>(j, "userInstructionsHint"),
      .recentCodingInputs = requiredField<std::vector<std::string>>(j, "recentCodingInputs"),
      .confirmedCorrections = requiredField<std::vector<AIReplayCorrection>>(j, "confirmedCorrections"),
  };
  return input;
}

}  // namespace nlohmann
