// Helpers of the platform engine tests: awaiting on a thread pool, recognisers that decode
// against the test grammar, and 100 ms chunks of speech as PCM bytes.
#pragma once

#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/use_future.hpp>

#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/SharedError.h"
#include "Tympan/Apple/SpeechRecognizerSource.h"
#include "tools/Support/SpeechTestAudio.h"
#include "tests/Support/AsyncTestSupport.h"

namespace parlix::test {

// The system's recognisers, decoding against the command grammar so words come out exact.
inline SpeechRecognizerSource grammarRecognizers() {
  return {&platform::SpeechRecognizer::authorizationStatus,
          [](const std::string& locale) { return platform::SpeechRecognizer::make(locale, kCommandGrammar); }};
}

// Loads a decoder into the pool (about half a second) so that streams pushed faster than
// real time are decoded before short graces run out.
inline void warmDecoder() {
  auto recognizer = platform::SpeechRecognizer::make("en-US", kCommandGrammar);
  auto request = std::make_shared<platform::SpeechAudioBufferRecognitionRequest>();
  std::promise<void> done;
  auto task = recognizer->recognitionTask(request, [&done](const auto& result, const auto& error) {
    if (error || (result && result->isFinal)) done.set_value();
  });
  request->append(monoBuffer(silence(0.1)));
  request->endAudio();
  done.get_future().wait();
}

inline std::vector<uint8_t> pcmBytes(std::span<const int16_t> samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// 100 ms chunks of PCM bytes.
inline std::vector<std::vector<uint8_t>> pcmChunks(const std::vector<int16_t>& samples) {
  std::vector<std::vector<uint8_t>> out;
  for (auto chunk : chunks(samples)) out.push_back(pcmBytes(chunk));
  return out;
}

}  // namespace parlix::test
