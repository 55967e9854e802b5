// One PocketSphinx decoder, and the pool of loaded decoders.
#include "Platform/Speech/PocketSphinxDecoder.h"

#include <array>
#include <cstdarg>
#include <cstdio>

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include "Platform/Speech/SpeechError.h"

namespace parlix::platform {

namespace {

constexpr const char* kGrammarSearch = "grammar";
constexpr const char* kLanguageModelSearch = "_default";
constexpr double kFrameSeconds = 0.01;

// The running cepstral mean (c0..c12) the English model's decoders reach after a few
// seconds of read speech recorded on an ordinary microphone. Every stream starts here: the
// model's own starting mean suits such recordings worse (about 0.39 against 0.23 word
// error rate on the recordings of pocketsphinx-testdata, the same whether this mean was
// taken from those recordings or from others), and carrying over whatever the previous
// stream left made one recording read differently from run to run.
constexpr std::array<float, 13> kEnglishSpeechMean = {46.96f, 0.88f,  -2.37f, 12.41f, -6.59f, 1.62f, -4.64f,
                                                      -4.25f, -0.66f, -2.60f, -1.49f,  -2.37f, 0.83f};

// The library's last error line on this thread, for the message of a failure.
thread_local std::string lastLibraryError;

void libraryMessage(void*, err_lvl_t level, const char* format, ...) {
  if (level != ERR_ERROR && level != ERR_FATAL) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  lastLibraryError = text;
  while (!lastLibraryError.empty() && (lastLibraryError.back() == '\n' || lastLibraryError.back() == ' ')) {
    lastLibraryError.pop_back();
  }
}

// The library writes a great deal to stderr. Its "-logfn" switch re-opens one global log
// file for every decoder created, under the feet of decoders running on other threads;
// one process-wide callback instead keeps it quiet and keeps the error text.
void silenceLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    err_set_logfp(nullptr);  // the configuration dump goes there
    err_set_callback(libraryMessage, nullptr);
  });
}

std::string failureText(const std::string& what) {
  return lastLibraryError.empty() ? what : what + ": " + lastLibraryError;
}

// "what(2)" names the second pronunciation of "what".
std::string baseWord(const char* word) {
  std::string text(word);
  if (!text.empty() && text.back() == ')') {
    const auto open = text.rfind('(');
    if (open != std::string::npos && open > 0) text.erase(open);
  }
  return text;
}

bool isFiller(const char* word) { return word[0] == '<' || word[0] == '[' || word[0] == '+'; }

}  // namespace

PocketSphinxDecoder::PocketSphinxDecoder(const SpeechModel& model) : modelKey_(model.acousticModel.string()) {
  silenceLibraryOnce();
  lastLibraryError.clear();
  // Silence is kept so frame numbers stay audio time; the second passes are left out
  // because they only delay the final words of a streaming segment.
  config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acousticModel.c_str(), "-lm",
                        model.languageModel.c_str(), "-dict", model.dictionary.c_str(), "-remove_silence", "no",
                        "-fwdflat", "no", "-bestpath", "no", nullptr);
  if (config_ != nullptr) decoder_ = ps_init(config_);
  if (decoder_ == nullptr) {
    if (config_ != nullptr) cmd_ln_free_r(config_);
    throw SpeechError(SpeechError::Code::modelLoadFailed,
                      failureText("The speech model for " + model.localeIdentifier + " could not be loaded"));
  }
  const feat_t* features = ps_get_feat(decoder_);
  const cmn_t* cmn = features != nullptr ? features->cmn_struct : nullptr;
  if (cmn != nullptr) {
    if (model.localeIdentifier == "en-US" && cmn->veclen == static_cast<int32>(kEnglishSpeechMean.size())) {
      initialMean_.assign(kEnglishSpeechMean.begin(), kEnglishSpeechMean.end());
    } else {
      initialMean_.assign(cmn->cmn_mean, cmn->cmn_mean + cmn->veclen);  // the model's own
    }
  }
}

void PocketSphinxDecoder::resetAdaptation() {
  feat_t* features = ps_get_feat(decoder_);
  if (features == nullptr || features->cmn_struct == nullptr || initialMean_.empty()) return;
  std::vector<mfcc_t> mean(initialMean_.begin(), initialMean_.end());
  cmn_live_set(features->cmn_struct, mean.data());
}

PocketSphinxDecoder::~PocketSphinxDecoder() {
  if (inSegment_) ps_end_utt(decoder_);
  ps_free(decoder_);
  cmd_ln_free_r(config_);
}

void PocketSphinxDecoder::useGrammar(const std::optional<std::string>& jsgf) {
  if (jsgf == grammar_) return;
  lastLibraryError.clear();
  if (jsgf) {
    if (ps_set_jsgf_string(decoder_, kGrammarSearch, jsgf->c_str()) < 0 ||
        ps_set_search(decoder_, kGrammarSearch) < 0) {
      ps_set_search(decoder_, kLanguageModelSearch);
      grammar_.reset();
      throw SpeechError(SpeechError::Code::invalidGrammar, failureText("The recognition grammar could not be used"));
    }
  } else {
    ps_set_search(decoder_, kLanguageModelSearch);
  }
  grammar_ = jsgf;
}

void PocketSphinxDecoder::startSegment() {
  // A new stream restarts the frame count, so word times are relative to this segment.
  ps_start_stream(decoder_);
  if (ps_start_utt(decoder_) < 0) {
    throw SpeechError(SpeechError::Code::decodingFailed, failureText("The decoder could not start"));
  }
  inSegment_ = true;
}

void PocketSphinxDecoder::process(const int16_t* samples, size_t count) {
  if (ps_process_raw(decoder_, samples, count, FALSE, FALSE) < 0) {
    throw SpeechError(SpeechError::Code::decodingFailed, failureText("The decoder failed on the audio"));
  }
}

void PocketSphinxDecoder::endSegment() {
  inSegment_ = false;
  if (ps_end_utt(decoder_) < 0) {
    throw SpeechError(SpeechError::Code::decodingFailed, failureText("The decoder could not finish"));
  }
}

std::vector<DecodedWord> PocketSphinxDecoder::words(double offsetSeconds) const {
  std::vector<DecodedWord> out;
  for (ps_seg_t* seg = ps_seg_iter(decoder_); seg != nullptr; seg = ps_seg_next(seg)) {
    const char* word = ps_seg_word(seg);
    if (isFiller(word)) continue;
    int startFrame = 0;
    int endFrame = 0;
    ps_seg_frames(seg, &startFrame, &endFrame);
    out.push_back({baseWord(word), offsetSeconds + startFrame * kFrameSeconds,
                   offsetSeconds + (endFrame + 1) * kFrameSeconds});
  }
  return out;
}

DecoderPool& DecoderPool::shared() {
  // Never destroyed: detached decoding threads may hand decoders back during exit.
  static auto* pool = new DecoderPool;
  return *pool;
}

std::unique_ptr<PocketSphinxDecoder> DecoderPool::acquire(const SpeechModel& model) {
  {
    std::lock_guard lock(mutex_);
    auto& idle = idle_[model.acousticModel.string()];
    if (!idle.empty()) {
      auto decoder = std::move(idle.back());
      idle.pop_back();
      return decoder;
    }
  }
  if (!model.isInstalled()) {
    throw model.notInstalledError();
  }
  std::lock_guard load(loadMutex_);
  return std::make_unique<PocketSphinxDecoder>(model);
}

void DecoderPool::release(std::unique_ptr<PocketSphinxDecoder> decoder) {
  if (!decoder || decoder->inSegment()) return;
  std::lock_guard lock(mutex_);
  auto& idle = idle_[decoder->modelKey()];
  if (idle.size() < kMaxIdle) idle.push_back(std::move(decoder));
}

}  // namespace parlix::platform
