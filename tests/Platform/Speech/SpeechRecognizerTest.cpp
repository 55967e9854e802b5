// The recogniser on real audio: recordings with known transcripts and synthesised speech.
#include "Platform/Speech/SpeechRecognizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "Platform/Speech/SpeechModelCatalog.h"
#include "tools/Support/SpeechTestAudio.h"

namespace parlix::platform {
namespace {

using namespace std::chrono_literals;

// Every handler call of one task, in order. Any thread.
class Recording {
 public:
  SpeechRecognitionResultHandler handler() {
    return [this](const std::optional<SpeechRecognitionResult>& result, const std::optional<SpeechError>& error) {
      std::lock_guard lock(mutex_);
      if (result) results_.push_back(*result);
      if (error) error_ = *error;
      done_ = error.has_value() || (result && result->isFinal);
      changed_.notify_all();
    };
  }

  // Waits (bounded) for the final result or an error.
  bool waitDone(std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return done_; });
  }

  std::vector<SpeechRecognitionResult> results() {
    std::lock_guard lock(mutex_);
    return results_;
  }
  std::optional<SpeechError> error() {
    std::lock_guard lock(mutex_);
    return error_;
  }
  size_t calls() {
    std::lock_guard lock(mutex_);
    return results_.size() + (error_ ? 1 : 0);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SpeechRecognitionResult> results_;
  std::optional<SpeechError> error_;
  bool done_ = false;
};

struct Recognition {
  std::shared_ptr<SpeechAudioBufferRecognitionRequest> request = std::make_shared<SpeechAudioBufferRecognitionRequest>();
  Recording recording;
  std::shared_ptr<SpeechRecognitionTask> task;

  Recognition(const SpeechRecognizer& recognizer, bool addsPunctuation = false) {
    request->addsPunctuation = addsPunctuation;
    task = recognizer.recognitionTask(request, recording.handler());
  }

  // Feeds the audio in 100 ms buffers, ends it and waits for the end of the task.
  void run(const std::vector<int16_t>& samples) {
    for (auto chunk : test::chunks(samples)) request->append(test::monoBuffer(chunk));
    request->endAudio();
    ASSERT_TRUE(recording.waitDone());
  }

  std::string finalText() {
    auto results = recording.results();
    return results.empty() || !results.back().isFinal ? "" : results.back().bestTranscription.formattedString;
  }
};

std::shared_ptr<SpeechRecognizer> englishRecognizer(std::optional<std::string> grammar = std::nullopt) {
  auto recognizer = SpeechRecognizer::make("en-US", std::move(grammar));
  EXPECT_TRUE(recognizer && recognizer->isAvailable()) << "install the package pocketsphinx-en-us";
  return recognizer;
}

TEST(SpeechRecognizerTest, ExistsOnlyForLocalesWithAModel) {
  EXPECT_EQ(SpeechRecognizer::authorizationStatus(), SpeechAuthorizationStatus::authorized);
  for (const char* locale : {"en-US", "en_US", "en"}) {
    auto recognizer = SpeechRecognizer::make(locale);
    ASSERT_TRUE(recognizer) << locale;
    EXPECT_EQ(recognizer->localeIdentifier(), "en-US");
    EXPECT_TRUE(recognizer->supportsOnDeviceRecognition());
  }
  for (const char* locale : {"zh-CN", "en-GB", "fr", ""}) EXPECT_FALSE(SpeechRecognizer::make(locale)) << locale;
}

TEST(SpeechRecognizerTest, GrammarRecordingsComeOutAsTheirKnownTranscripts) {
  const auto data = test::pocketSphinxTestData() / "cards";
  const auto grammar = test::readBytes(data / "cards.gram");
  auto recognizer = englishRecognizer(std::string(grammar.begin(), grammar.end()));
  const struct {
    const char* file;
    const char* transcript;
  } kRecordings[] = {
      {"002.wav", "Four queen of clubs"},
      {"003.wav", "Seven of clubs"},
      {"004.wav", "Five five"},
      {"005.wav", "Eight of spades four of clubs seven of hearts"},
  };
  for (const auto& recording : kRecordings) {
    SCOPED_TRACE(recording.file);
    Recognition recognition(*recognizer);
    recognition.run(test::readWavSamples(data / recording.file));
    EXPECT_EQ(recognition.finalText(), recording.transcript);
  }
}

TEST(SpeechRecognizerTest, OpenDictationOfARecordingStreamsPartialsThenAFinal) {
  // Open dictation is far from exact; the known transcript bounds the error.
  const auto file = test::pocketSphinxTestData() / "librivox/sense_and_sensibility_01_austen_64kb-0930.wav";
  Recognition recognition(*englishRecognizer());
  recognition.run(test::readWavSamples(file));

  const auto results = recognition.recording.results();
  ASSERT_GE(results.size(), 3u);
  EXPECT_FALSE(recognition.recording.error());
  for (size_t i = 0; i + 1 < results.size(); ++i) EXPECT_FALSE(results[i].isFinal);
  const auto& final = results.back();
  ASSERT_TRUE(final.isFinal);
  EXPECT_LE(test::wordErrorRate("he might even have been made amiable himself",
                                final.bestTranscription.formattedString),
            0.5)
      << final.bestTranscription.formattedString;
  // One timed segment per word, in order, inside the 3.3 s recording.
  const auto& words = final.bestTranscription.segments;
  ASSERT_FALSE(words.empty());
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_GE(words[i].timestamp, i == 0 ? 0.0 : words[i - 1].timestamp + words[i - 1].duration - 1e-9);
    EXPECT_GT(words[i].duration, 0.0);
  }
  EXPECT_LE(words.back().timestamp + words.back().duration, 3.3);
}

TEST(SpeechRecognizerTest, SynthesisedCommandsAcrossAPauseBecomeTwoSentences) {
  auto samples = test::synthesizeSpeech("go forward five meters", 0.3, 1.0);
  const auto second = test::synthesizeSpeech("open the history window", 0.0, 0.3);
  samples.insert(samples.end(), second.begin(), second.end());

  Recognition recognition(*englishRecognizer(test::kCommandGrammar), /*addsPunctuation=*/true);
  recognition.run(samples);

  EXPECT_EQ(recognition.finalText(), "Go forward five meters. Open the history window.");
  const auto results = recognition.recording.results();
  ASSERT_GE(results.size(), 3u);
  // Partials grow while the first command is spoken and keep it once it is closed.
  EXPECT_EQ(results.front().bestTranscription.formattedString.rfind("Go", 0), 0u);
  bool sawClosedFirst = false;
  for (const auto& result : results) {
    if (!result.isFinal && result.bestTranscription.formattedString.rfind("Go forward five meters. ", 0) == 0) {
      sawClosedFirst = true;
    }
  }
  EXPECT_TRUE(sawClosedFirst);
}

// A muted or quiet microphone gives no words at all (not even partial ones), and no
// stream reads differently for whatever the decoder heard before it.
TEST(SpeechRecognizerTest, SilenceAndFaintNoiseGiveNoWordsAndNoStreamDependsOnTheOnesBefore) {
  auto recognizer = englishRecognizer();
  const auto librivox = test::pocketSphinxTestData() / "librivox";
  const auto sentence = test::readWavSamples(librivox / "sense_and_sensibility_01_austen_64kb-0930.wav");
  const auto other = test::readWavSamples(librivox / "sense_and_sensibility_01_austen_64kb-0880.wav");
  auto decode = [&](const std::vector<int16_t>& samples) {
    Recognition recognition(*recognizer);
    recognition.run(samples);
    return recognition.finalText();
  };
  const std::string first = decode(sentence);
  ASSERT_FALSE(first.empty());

  std::vector<int16_t> faint(10 * 16000);
  std::mt19937 random(1);
  std::normal_distribution<double> gaussian(0.0, 30.0);  // about -60 dBFS
  for (auto& sample : faint) sample = static_cast<int16_t>(gaussian(random));
  const struct {
    const char* name;
    std::vector<int16_t> samples;
  } kQuiet[] = {{"digital zeros", test::silence(10.0)}, {"faint noise", faint}};
  for (const auto& quiet : kQuiet) {
    SCOPED_TRACE(quiet.name);
    Recognition recognition(*recognizer);
    recognition.run(quiet.samples);
    EXPECT_TRUE(recognition.recording.results().empty());
    ASSERT_TRUE(recognition.recording.error());
    EXPECT_EQ(recognition.recording.error()->code(), SpeechError::Code::noSpeech);
    EXPECT_STREQ(recognition.recording.error()->what(), "No speech detected");
  }
  decode(other);
  EXPECT_EQ(decode(sentence), first);
}

TEST(SpeechRecognizerTest, CancelMidStreamStopsEveryCallback) {
  const auto samples = test::readRawSamples(test::pocketSphinxTestData() / "goforward.raw");
  Recognition recognition(*englishRecognizer(test::kCommandGrammar));
  const auto pieces = test::chunks(samples);
  for (size_t i = 0; i < pieces.size() / 2; ++i) recognition.request->append(test::monoBuffer(pieces[i]));
  // Let some of it be decoded, so the cancel lands in the middle of the stream.
  std::this_thread::sleep_for(200ms);
  recognition.task->cancel();
  const auto callsAtCancel = recognition.recording.calls();

  for (size_t i = pieces.size() / 2; i < pieces.size(); ++i) {
    EXPECT_THROW(recognition.request->append(test::monoBuffer(pieces[i])), SpeechError);
  }
  recognition.request->endAudio();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recognition.recording.calls(), callsAtCancel);
  EXPECT_FALSE(recognition.recording.error());
}

TEST(SpeechRecognizerTest, RejectsAudioItCannotTake) {
  auto request = std::make_shared<SpeechAudioBufferRecognitionRequest>();
  try {
    request->append(test::monoBuffer(test::silence(0.1), 44100));
    FAIL() << "44.1 kHz audio was taken";
  } catch (const SpeechError& error) {
    EXPECT_EQ(error.code(), SpeechError::Code::invalidAudio);
    EXPECT_STREQ(error.what(), "Audio at 44100 Hz cannot be recognised; speech recognition takes 16000 Hz audio");
  }
  request->append(test::monoBuffer(test::silence(0.1)));
  request->endAudio();
  EXPECT_THROW(request->append(test::monoBuffer(test::silence(0.1))), SpeechError);
}

TEST(SpeechRecognizerTest, AMissingModelIsReportedThroughTheHandlerNamingThePackage) {
  SpeechModel missing = *SpeechModelCatalog::forLocale("en-US");
  missing.acousticModel = "/nonexistent/en-us";
  SpeechRecognizer recognizer(missing, std::nullopt);
  EXPECT_FALSE(recognizer.isAvailable());

  Recognition recognition(recognizer);
  recognition.run(test::silence(0.2));
  ASSERT_TRUE(recognition.recording.error());
  EXPECT_EQ(recognition.recording.error()->code(), SpeechError::Code::modelNotInstalled);
  EXPECT_NE(std::string(recognition.recording.error()->what()).find("pocketsphinx-en-us"), std::string::npos);
}

}  // namespace
}  // namespace parlix::platform
