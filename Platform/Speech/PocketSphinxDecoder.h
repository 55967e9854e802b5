// One PocketSphinx decoder with the model of one locale, and the pool that keeps loaded
// decoders for reuse. Internal to the speech library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Speech/SpeechModelCatalog.h"

struct ps_decoder_s;
struct cmd_ln_s;

namespace parlix::platform {

// A recognised word with its place in the audio, in seconds from the start of the stream.
struct DecodedWord {
  std::string text;
  double start = 0;
  double end = 0;
  bool operator==(const DecodedWord&) const = default;
};

// Owns one decoder. Not thread-safe: one thread at a time (the decoding worker's).
// Audio is decoded in segments; word times count from the start of the segment plus the
// offset the caller gives, so the stream's clock survives segment restarts.
class PocketSphinxDecoder {
 public:
  // Loads the model (about half a second). Throws SpeechError modelLoadFailed.
  explicit PocketSphinxDecoder(const SpeechModel& model);
  ~PocketSphinxDecoder();
  PocketSphinxDecoder(const PocketSphinxDecoder&) = delete;
  PocketSphinxDecoder& operator=(const PocketSphinxDecoder&) = delete;

  const std::string& modelKey() const { return modelKey_; }

  // Decodes against a JSGF grammar (its text) from the next segment on, or against the
  // open language model with nullopt. Throws SpeechError invalidGrammar.
  void useGrammar(const std::optional<std::string>& jsgf);

  // Puts the decoder's adaptation to the voice and room (its running cepstral mean) back
  // to the same starting point, so that a stream decodes the same whichever stream the
  // decoder served before. Between segments of one stream the adaptation carries on.
  void resetAdaptation();

  // 16 kHz mono samples. Throw SpeechError decodingFailed.
  void startSegment();
  void process(const int16_t* samples, size_t count);
  void endSegment();
  bool inSegment() const { return inSegment_; }

  // The best word sequence of the open segment so far, or of the ended one; fillers and
  // silences left out. `offsetSeconds` is where the segment began in the stream.
  std::vector<DecodedWord> words(double offsetSeconds) const;

 private:
  std::string modelKey_;
  cmd_ln_s* config_ = nullptr;
  ps_decoder_s* decoder_ = nullptr;
  std::optional<std::string> grammar_;
  bool inSegment_ = false;
  std::vector<float> initialMean_;  // where resetAdaptation() puts the cepstral mean
};

// Loading a model takes about half a second and 100 MB, so finished streams hand their
// decoder back for the next stream of the same model. Any thread.
class DecoderPool {
 public:
  static DecoderPool& shared();

  // An idle decoder of the model, or a newly loaded one (loads run one at a time).
  // Throws SpeechError modelNotInstalled or modelLoadFailed.
  std::unique_ptr<PocketSphinxDecoder> acquire(const SpeechModel& model);
  // Keeps the decoder for reuse unless kMaxIdle of its model are idle already.
  void release(std::unique_ptr<PocketSphinxDecoder> decoder);

  static constexpr size_t kMaxIdle = 2;

 private:
  std::mutex mutex_;
  std::mutex loadMutex_;
  std::map<std::string, std::vector<std::unique_ptr<PocketSphinxDecoder>>> idle_;
};

}  // namespace parlix::platform
