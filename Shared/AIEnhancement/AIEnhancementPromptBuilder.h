// Builds the prompts of AI enhancement: the system prompt with its salted contract, the
// user prompt of tagged blocks (task, runtime context, memory, subject history, format,
// insertion point, transcription) with its cache prefixes, and the escaping that keeps
// captured text from opening or closing a block.
//
// Static operations and constants only; every one may be called from any thread. The
// only shared state is the per-model preparation cache, behind a lock. The members that
// take a runtime context (runtime-context block, subject-history lines, envelopes, format
// and insertion blocks) live in the SharedAIEnhancementPrompt library.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/AIEnhancement/AIEnhancementPromptRecords.h"
#include "Shared/Perception/PerceptionNeeds.h"

namespace parlix {

class AIEnhancementPromptRuntimeContext;
struct AIEnhancementSubjectUtterance;

class AIEnhancementPromptBuilder {
 public:
  // ---- Constants ----

  // The task text used when the user gave none.
  static constexpr std::string_view defaultUserInstructions =
      "Apply default ASR cleanup: fix recognition errors caused by speech-to-text artifacts and apply minimal "
      "refinement. Preserve the original language, voice, and style. Do not paraphrase or restructure beyond what is "
      "necessary to fix obvious errors.";
  // Appended to the task text when the recording itself goes with the request.
  static constexpr std::string_view audioSecondPassInstruction =
      "The original voice recording of this dictation is attached to this message as audio input. Cross-check the "
      "transcript against it and fix recognition errors the audio clearly supports (homophones, proper nouns, "
      "numbers, dropped or duplicated words). Do not re-transcribe from scratch. All other instructions above still "
      "apply.";
  // The mark at the caret inside the focused field's text.
  static constexpr std::string_view caretMarker = "\u27E8caret\u27E9";
  // What a rewrite needs perceived: scenario, subject, and the window, field, caret,
  // selection and body sources.
  static const PerceptionNeeds& perceptionNeeds();

  // ---- Escaping ----

  // Neutralises text that could open or close a prompt block: the tags Result and
  // UserInstructions and the given tags (any letter case), every tag whose name begins
  // with parlix_, the full-width angle brackets; removes bidirectional embedding,
  // override and isolate controls.
  static std::string escapeBoundaryClosers(std::string_view text, const std::vector<std::string>& tags);
  // The text-only boundary block that the system prompt carries for these tags.
  static std::string textOnlyBoundary(std::string_view inputTag, std::string_view taskTag);
  // The <style_directives> and <about_me> sections found in a memory-context text, wrapped
  // in <parlix_context_profile>; nullopt when the text is absent or holds neither.
  static std::optional<std::string> personalProfileContext(const std::optional<std::string>& memoryContext);

  // ---- Tags and the system prompt ----

  // Eight lower-case hexadecimal digits of a new random UUID.
  static std::string newNonce();
  static std::string inputTag(std::string_view nonce) { return "parlix_input_" + std::string(nonce); }
  static std::string taskTag(std::string_view nonce) { return "parlix_task_" + std::string(nonce); }
  // PARLIX_AIE_LEGACY_SYSTEM_CONTRACT is exactly "1"; read on every call.
  static bool legacySystemContractEnabled();
  // The system prompt for these tags. Under the current contract the memory and
  // subject-history hints are never added.
  static std::string saltedSystemPrompt(std::string_view inputTag, std::string_view taskTag, bool includeMemoryHint,
                                        bool includeRuntimeContextHint, bool includePersonalProfileHint,
                                        bool includeCodingHistoryHint, bool includeSubjectHistoryHint,
                                        bool includeAudioSecondPassHint);
  // A new nonce with the system prompt for its tags (memory, runtime-context and profile
  // hints on, no audio hint).
  static AIEnhancementPromptPreparation makePreparation(bool includeCodingHistoryHint, bool includeSubjectHistoryHint);
  // The preparation of this process for a model: made on the first call (with both hints),
  // then the same one for the life of the process.
  static AIEnhancementPromptPreparation processPreparation(std::string_view model);

  // ---- The runtime-context block ----

  struct RuntimeContextBlock {
    std::string opening;             // the opening tag and a line feed, empty without elements
    std::string stableText;          // opening tag and the stable elements, ending in a line feed
    std::string gateSafeStableText;  // the same without the window body element
    std::string volatileText;        // the volatile elements and the closing tag, then an empty line
    AIEnhancementRuntimeContextMetadata metadata;
    std::vector<std::string> renderedCodingInputs;  // inputs shown uncut, as given
  };
  // The block for the context within `budget` characters; `codingInputs` are the recent
  // coding inputs to consider.
  static RuntimeContextBlock runtimeContextBlock(const AIEnhancementPromptRuntimeContext& context,
                                                 std::string_view nonce, int64_t budget,
                                                 const std::vector<std::string>& codingInputs);
  // The coding inputs a prompt with a separate subject-history block shows.
  static std::vector<std::string> subjectHistoryToolHistory(const AIEnhancementPromptRuntimeContext& context,
                                                            std::string_view nonce);
  // "    [<when>]<markers> <escaped text>", or empty when the text is blank.
  static std::string subjectHistoryLine(const AIEnhancementSubjectUtterance& utterance,
                                        std::chrono::system_clock::time_point now);
  // "today", "yesterday", "N days ago" (2–13) or "N weeks ago", by local calendar days.
  static std::string relativeDayLabel(std::chrono::system_clock::time_point recorded,
                                      std::chrono::system_clock::time_point now);
  // The last 1400 characters before the caret, the marker, the first 500 after it, with
  // an ellipsis where cut.
  static std::string caretMarkedFieldText(std::string_view before, const std::optional<std::string>& after);

  // ---- The envelope ----

  // A new nonce and its system prompt; audioSecondPass appends the audio instruction.
  static AIEnhancementPromptEnvelope envelope(const std::optional<std::string>& promptText,
                                              const AIEnhancementPromptRuntimeContext& context,
                                              bool audioSecondPass = false);
  // The preparation's nonce, and its instructions as the system prompt.
  static AIEnhancementPromptEnvelope envelope(const std::optional<std::string>& promptText,
                                              const AIEnhancementPromptRuntimeContext& context,
                                              const AIEnhancementPromptPreparation& preparation);
  // The task text with its placeholders filled, result placeholders on their own removed,
  // trimmed, and runs of blank lines shortened.
  static std::string normalizedUserInstructions(const std::optional<std::string>& promptText,
                                                const AIEnhancementPromptRuntimeContext& context);
  static AIEnhancementPromptMode promptMode(const std::optional<std::string>& promptText, std::string_view transcription,
                                            bool hasContextHints, int64_t shortTextThreshold);
  // The eight digits of a "<parlix_task_XXXXXXXX>" that begins the text.
  static std::optional<std::string> leadingTaskTagID(std::string_view text);
  // The shape of a level-0 prefix: the task block and the opening of the runtime context.
  static bool isSessionFreePrefix(std::string_view text);
  // The shape of a transcription prefix: the input block opened after the runtime
  // context, not closed.
  static bool isTranscriptionPrefix(std::string_view text);

  // ---- Format and insertion blocks ----

  // How the target lays out text, by its scenario; nullopt for meeting and translate.
  static std::optional<std::string> formatGuidanceBlock(const AIEnhancementPromptRuntimeContext& context,
                                                        std::string_view nonce);
  // The text around the caret and how the output joins it; nullopt without textBeforeCaret.
  static std::optional<std::string> insertionPointBlock(const AIEnhancementPromptRuntimeContext& context,
                                                        std::string_view nonce);
};

}  // namespace parlix
