// The exchange with a language model that writes retrieval terms for stored utterances:
// a small batch of one subject's term-less utterances, the chat messages that ask for
// short search phrases, and the strict check of the model's reply.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/AIEnhancement/AIEnhancementPromptRecords.h"
#include "Shared/Memory/Utterance.h"

namespace parlix {

// A value; any thread. Holds 1 to 8 utterances; a source's position is its row id.
class UtteranceRetrievalBatch {
 public:
  static constexpr std::size_t maxSources = 8;
  static constexpr std::size_t maxSourceCharacters = 2000;
  static constexpr std::size_t maxTotalCharacters = 8000;
  static constexpr std::size_t maxResponseBytes = 16384;
  static constexpr std::size_t maxTermsPerRow = 3;
  static constexpr std::size_t minTermCharacters = 2;
  static constexpr std::size_t maxTermCharacters = 16;

  // The first term-less candidate of at most 2000 characters anchors the batch; then, in
  // order, every term-less candidate of the anchor's subject that fits the 8000-character
  // budget, up to 8. Nothing when no candidate can anchor. An empty term list counts as
  // terms already made.
  static std::optional<UtteranceRetrievalBatch> make(const std::vector<Utterance>& candidates);

  const std::vector<Utterance>& sources() const { return sources_; }

  // The fixed instruction as the system message and the rows as a compact JSON array of
  // {"id", "text"} as the user message.
  AIEnhancementPromptMessages messages() const;

  // One phrase list per source, in source order. The reply is taken whole or not at all:
  // malformed JSON or a value of the wrong type throws SharedError::decodingFailed; every
  // other violation throws SubjectHistorySelectionError::invalidResponse.
  std::vector<std::vector<std::string>> terms(std::string_view response) const;

  // The 12 fixed lines joined by LF.
  static const std::string& systemInstruction();

 private:
  explicit UtteranceRetrievalBatch(std::vector<Utterance> sources) : sources_(std::move(sources)) {}
  std::vector<Utterance> sources_;
};

}  // namespace parlix
