// Real-time factor of the on-device recogniser: 30 s of synthesised speech decoded as
// fast as it can be fed, first alone, then as four streams at once. The audio is appended
// in 100 ms buffers up front; a stream's time runs from its first buffer to its final
// result. Open dictation is measured (what the app uses); the grammar decoding the tests
// use is shown as the lower bound, and the model load separately.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Speech/SpeechRecognizer.h"
#include "tools/Support/SpeechTestAudio.h"

namespace {

using namespace parlix;
using Clock = std::chrono::steady_clock;

constexpr double kSeconds = 30.0;

const char* kText =
    "Good morning everyone. Today we will look at the plan for the next release. "
    "The first thing on the list is the new settings window, which should open faster than before. "
    "After that we need to decide who takes care of the history view and the search box. "
    "Please send me your notes by the end of the week, and let me know if anything is blocked. "
    "We will meet again on Thursday afternoon to review the progress and to plan the demo for our customers. "
    "Thank you all for your time, and have a good day.";

// Exactly kSeconds of speech: synthesised, then cut (or padded with silence).
std::vector<int16_t> thirtySeconds() {
  auto samples = test::synthesizeSpeech(kText, 0.3, 0.5, 160);
  samples.resize(static_cast<size_t>(kSeconds * 16000), 0);
  return samples;
}

// Decodes the samples as one stream; returns the wall time in seconds and the final text.
std::pair<double, std::string> decode(const platform::SpeechRecognizer& recognizer,
                                      const std::vector<int16_t>& samples) {
  auto request = std::make_shared<platform::SpeechAudioBufferRecognitionRequest>();
  std::promise<std::string> finalText;
  auto done = finalText.get_future();
  const auto start = Clock::now();
  auto task = recognizer.recognitionTask(request, [&finalText](const auto& result, const auto& error) {
    if (error) finalText.set_value(std::string("error: ") + error->what());
    if (result && result->isFinal) finalText.set_value(result->bestTranscription.formattedString);
  });
  for (auto chunk : test::chunks(samples)) request->append(test::monoBuffer(chunk));
  request->endAudio();
  auto text = done.get();
  return {std::chrono::duration<double>(Clock::now() - start).count(), std::move(text)};
}

// Runs `streams` decodings at once; the factor of the slowest.
double concurrentFactor(const platform::SpeechRecognizer& recognizer, const std::vector<int16_t>& samples,
                        int streams) {
  std::vector<std::future<std::pair<double, std::string>>> running;
  for (int i = 0; i < streams; ++i) {
    running.push_back(std::async(std::launch::async, [&] { return decode(recognizer, samples); }));
  }
  double slowest = 0;
  for (auto& stream : running) slowest = std::max(slowest, stream.get().first);
  return slowest / kSeconds;
}

}  // namespace

int main() {
  const auto samples = thirtySeconds();
  auto open = platform::SpeechRecognizer::make("en-US");
  if (!open || !open->isAvailable()) {
    std::fprintf(stderr, "the en-US speech model is not installed (package pocketsphinx-en-us)\n");
    return 1;
  }

  // The first decoding loads the model; later ones borrow the loaded decoder.
  const auto loadStart = Clock::now();
  decode(*open, test::silence(0.2));
  const double load = std::chrono::duration<double>(Clock::now() - loadStart).count();

  const auto grammar = platform::SpeechRecognizer::make("en-US", test::kCommandGrammar);
  decode(*grammar, test::silence(0.2));
  const double grammarFactor = decode(*grammar, samples).first / kSeconds;

  const auto [singleSeconds, text] = decode(*open, samples);
  const double single = singleSeconds / kSeconds;
  const double four = concurrentFactor(*open, samples, 4);

  std::printf("audio: %.1f s of synthesised speech, %u hardware threads\n", kSeconds,
              std::thread::hardware_concurrency());
  std::printf("transcript (open dictation): %s\n", text.c_str());
  std::printf("model_load: %.2f s\n", load);
  std::printf("rtf_grammar_single: %.3f x\n", grammarFactor);
  std::printf("rtf_single: %.3f x\n", single);
  std::printf("rtf_four_streams: %.3f x\n", four);
  return 0;
}
