// The user prompt and envelope of a rewrite: the task text, the memory text with its
// confirmed corrections, the separate subject-history block, the cache prefixes and the
// metadata.
#include <algorithm>

#include "Shared/AIEnhancement/AIEnhancementPromptBuilder.h"
#include "Shared/AIEnhancement/PromptEscaping.h"
#include "Shared/AIEnhancement/AIEnhancementPromptRuntimeContext.h"
#include "Shared/AIEnhancement/AIPromptComposer.h"
#include "Shared/AIEnhancement/PromptContextSanitizer.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Text/RegexHelpers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

int64_t len(std::string_view text) { return static_cast<int64_t>(UnicodeText::characterCount(text)); }


std::string sanitizedField(const std::optional<std::string>& value) {
  if (!value) return {};
  return std::string(UnicodeText::prefix(PromptContextSanitizer::sanitize(*value).cleaned, 4096));
}

std::string memoryText(const AIEnhancementPromptRuntimeContext& context, std::string_view nonce) {
  static const auto kCorrections = RegularExpression::make(
      "<confirmed_corrections>.*?</confirmed_corrections>",
      RegularExpression::caseInsensitive | RegularExpression::dotMatchesLineSeparators);
  static const auto kContextTags = RegularExpression::make("</?parlix_context_[^>]*>");
  const std::string withoutCorrections =
      RegexHelpers::replacingMatches(kCorrections, context.memoryContext().value_or(""), "");
  const std::string bare = RegexHelpers::replacingMatches(kContextTags, withoutCorrections, "");
  std::string text = UnicodeText::trimmingWhitespaceAndNewlines(bare).empty() ? std::string() : withoutCorrections + "\n\n";
  const auto& corrections = context.confirmedCorrections();
  if (corrections.empty()) return text;
  text += "<parlix_context_" + std::string(nonce) + ">\n<confirmed_corrections>\n";
  for (std::size_t i = 0; i < corrections.size(); ++i) {
    if (i) text += "\n";
    text += AIPromptComposer::sessionCorrectionLine(corrections[i]);
  }
  text += "\n</confirmed_corrections>\n</parlix_context_" + std::string(nonce) + ">\n\n";
  return text;
}

struct SeparateHistory {
  std::string text;
  int64_t lineChars = 0;
  int64_t dropped = 0;
  std::vector<std::string> sourceIDs;
};

SeparateHistory separateHistoryBlock(const std::optional<AIEnhancementSubjectHistory>& history, std::string_view opening,
                                     std::string_view closing) {
  if (!history) return {};
  const auto everything = [&] { return SeparateHistory{{}, 0, static_cast<int64_t>(history->utterances.size()), {}}; };
  std::vector<const AIEnhancementSubjectUtterance*> walk;
  for (const auto& u : history->utterances) {
    if (!u.isSuperseded) walk.push_back(&u);
  }
  for (const auto& u : history->utterances) {
    if (u.isSuperseded) walk.push_back(&u);
  }
  SeparateHistory result;
  result.dropped = history->budgetDroppedCount;
  struct Kept {
    const AIEnhancementSubjectUtterance* utterance;
    std::string line;
  };
  std::vector<Kept> kept;
  int64_t used = 0;
  for (const auto* u : walk) {
    std::string line = AIEnhancementPromptBuilder::subjectHistoryLine(*u, history->now);
    if (line.empty()) return everything();
    const int64_t cost = len(line) + (kept.empty() ? 0 : 1);
    if (used + cost <= 900) {
      used += cost;
      result.sourceIDs.insert(result.sourceIDs.end(), u->sourceIDs.begin(), u->sourceIDs.end());
      kept.push_back({u, std::move(line)});
    } else if (u->isSuperseded) {
      ++result.dropped;
    } else {
      return everything();
    }
  }
  if (kept.empty()) return {{}, 0, result.dropped, {}};
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    const auto& x = a.utterance->recordedAt;
    const auto& y = b.utterance->recordedAt;
    if (x && y) return *x < *y;
    return x.has_value() && !y.has_value();
  });
  std::string lines;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) lines += "\n";
    lines += kept[i].line;
  }
  result.lineChars = len(lines);
  result.text = std::string(opening) + lines + std::string(closing);
  return result;
}

AIEnhancementPromptEnvelope build(const std::optional<std::string>& promptText, const AIEnhancementPromptRuntimeContext& context,
                                  const AIEnhancementPromptPreparation* preparation, bool audioSecondPass) {
  using B = AIEnhancementPromptBuilder;
  const std::string nonce = preparation ? preparation->nonce : B::newNonce();
  const std::string in = B::inputTag(nonce);
  const std::string task = B::taskTag(nonce);

  const std::string instructions = B::normalizedUserInstructions(promptText, context);
  const std::string memory = memoryText(context, nonce);
  const bool profile = B::personalProfileContext(memory).has_value();
  const auto anchored = context.matchingSemanticSelection();
  const std::vector<std::string> codingInputs = anchored ? std::vector<std::string>() : context.recentCodingInputs();

  const std::string historyTag = "parlix_runtime_context_" + nonce + "_history";
  const std::string historyOpening = "<" + historyTag + ">\n  <subject_history>\n";
  const std::string historyClosing = "\n  </subject_history>\n</" + historyTag + ">";
  const auto& snapshot = context.subjectHistorySnapshot();
  const int64_t reserve = snapshot && ((*snapshot)->hasUtterances() || !context.recentCodingInputs().empty())
                              ? len(historyOpening) + len(historyClosing) + 900
                              : 0;
  const auto block = B::runtimeContextBlock(context, nonce, 8000 - reserve, codingInputs);
  const SeparateHistory separate = separateHistoryBlock(context.resolvedSubjectHistory(), historyOpening, historyClosing);

  AIEnhancementRuntimeContextMetadata metadata = block.metadata;
  const bool hasSeparate = !separate.text.empty();
  metadata.included = metadata.included || hasSeparate;
  metadata.chars = std::max<int64_t>(0, metadata.chars + separate.lineChars);
  if (hasSeparate) {
    metadata.fields.push_back("subject_history");
    metadata.fieldSizes.push_back("subject_history:" + std::to_string(len(separate.text)) + ":f");
    metadata.budgetUsed = std::max<int64_t>(0, metadata.budgetUsed + len(separate.text));
  }
  if (separate.dropped >= 1) metadata.droppedFields.push_back("subject_history");
  metadata.subjectHistorySourceIDs.insert(metadata.subjectHistorySourceIDs.end(), separate.sourceIDs.begin(),
                                          separate.sourceIDs.end());

  const bool hints = !context.confirmedCorrections().empty() || !codingInputs.empty() || (anchored && hasSeparate);
  const AIEnhancementPromptMode mode =
      B::promptMode(instructions, context.transcription(), hints, context.shortTextSkipThreshold());

  std::string taskText = instructions.empty() ? std::string(B::defaultUserInstructions) : instructions;
  if (audioSecondPass) taskText += "\n\n" + std::string(B::audioSecondPassInstruction);
  const std::string transcription =
      B::escapeBoundaryClosers(PromptContextSanitizer::sanitize(context.transcription()).cleaned, {in, task});
  std::string escapedTask = B::escapeBoundaryClosers(taskText, {in, task});
  escapedTask = replacingOccurrences(escapedTask, "{{result}}", "<" + in + ">");

  const std::string part1 = "<" + task + ">\n" + escapedTask + "\n</" + task + ">\n\n";
  const std::string part5 = hasSeparate ? separate.text + "\n\n" : std::string();
  const auto format = metadata.included ? B::formatGuidanceBlock(context, nonce) : std::nullopt;
  const auto insert = B::insertionPointBlock(context, nonce);
  const std::string part8 = "<" + in + ">\n" + transcription + "\n</" + in + ">";

  AIEnhancementPromptEnvelope envelope;
  envelope.cachePrefixUserL0 = part1 + block.opening;
  envelope.cachePrefixUser = part1 + block.stableText;
  envelope.cachePrefixUserGateSafe = part1 + block.gateSafeStableText;
  envelope.cachePrefixUserL2 = envelope.cachePrefixUser + block.volatileText + memory;
  envelope.cachePrefixUserContext = envelope.cachePrefixUserL2 + part5 + format.value_or("") + insert.value_or("");
  envelope.cachePrefixUserTranscription = envelope.cachePrefixUserContext + "<" + in + ">\n" + transcription;
  envelope.user = envelope.cachePrefixUserTranscription + "\n</" + in + ">";
  envelope.system = preparation ? preparation->developerInstructions
                                : B::saltedSystemPrompt(in, task, !memory.empty(), metadata.included, profile,
                                                        !codingInputs.empty(),
                                                        std::find(metadata.fields.begin(), metadata.fields.end(),
                                                                  "subject_history") != metadata.fields.end(),
                                                        audioSecondPass);
  envelope.mode = mode;
  envelope.runtimeContextMetadata = metadata;

  std::string sizes;
  for (std::size_t i = 0; i < metadata.fieldSizes.size(); ++i) sizes += (i ? "," : "") + metadata.fieldSizes[i];
  const int64_t userChars = len(envelope.user);
  AppLogger::app().info("[AI-ENH] ctx_fields bundle=" + context.appBundle().value_or("nil") +
                            " taskChars=" + std::to_string(len(part1)) +
                            " stableChars=" + std::to_string(len(block.stableText)) +
                            " volatileChars=" + std::to_string(len(block.volatileText)) +
                            " memChars=" + std::to_string(len(memory)) + " inputChars=" + std::to_string(len(part8)) +
                            " sufL0=" + std::to_string(userChars - len(envelope.cachePrefixUserL0)) +
                            " sufL1=" + std::to_string(userChars - len(envelope.cachePrefixUser)) + " fields=" + sizes,
                        LogTier::p0);
  return AIEnhancementPromptEnvelope::make(std::move(envelope));
}

}  // namespace

AIEnhancementPromptEnvelope AIEnhancementPromptBuilder::envelope(const std::optional<std::string>& promptText,
                                                                 const AIEnhancementPromptRuntimeContext& context,
                                                                 bool audioSecondPass) {
  return build(promptText, context, nullptr, audioSecondPass);
}

AIEnhancementPromptEnvelope AIEnhancementPromptBuilder::envelope(const std::optional<std::string>& promptText,
                                                                 const AIEnhancementPromptRuntimeContext& context,
                                                                 const AIEnhancementPromptPreparation& preparation) {
  return build(promptText, context, &preparation, false);
}

std::string AIEnhancementPromptBuilder::normalizedUserInstructions(const std::optional<std::string>& promptText,
                                                                   const AIEnhancementPromptRuntimeContext& context) {
  static const auto kWrappedResult =
      RegularExpression::make("<Result\\s*>\\s*\\{\\{result\\}\\}\\s*</Result\\s*>", RegularExpression::caseInsensitive);
  static const auto kResultLine =
      RegularExpression::make("^[ \\t]*\\{\\{result\\}\\}[ \\t]*(?:\\r?\\n|$)", RegularExpression::anchorsMatchLines);
  static const auto kBlankRuns = RegularExpression::make("\\n{3,}");
  std::string text = promptText ? *promptText : std::string(defaultUserInstructions);
  text = replacingOccurrences(text, "{{datetime}}", context.datetime());
  text = replacingOccurrences(text, "{{app_name}}", context.appName().value_or("Unknown"));
  text = replacingOccurrences(text, "{{app_bundle}}", context.appBundle().value_or(""));
  text = replacingOccurrences(text, "{{clipboard}}", sanitizedField(context.clipboard()));
  text = replacingOccurrences(text, "{{window_title}}", sanitizedField(context.windowTitle()));
  text = replacingOccurrences(text, "{{focused_field_text}}", sanitizedField(context.focusedFieldText()));
  text = replacingOccurrences(text, "{{selected_text}}", sanitizedField(context.selectedText()));
  text = RegexHelpers::replacingMatches(kWrappedResult, text, "");
  text = RegexHelpers::replacingMatches(kResultLine, text, "");
  text = std::string(UnicodeText::trimmingWhitespaceAndNewlines(text));
  return RegexHelpers::replacingMatches(kBlankRuns, text, "\n\n");
}

}  // namespace parlix
