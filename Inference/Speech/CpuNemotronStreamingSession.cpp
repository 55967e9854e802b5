// Nemotron streams: incremental features, the cache-aware encoder, greedy transducer
// decoding, and the session thread around them.
#include "Inference/Speech/CpuNemotronStreamingSession.h"

#include <algorithm>
#include <cmath>

#include "Inference/Core/InferenceError.h"
#include "Inference/Core/Ops.h"

namespace parlix::inference {
namespace {

constexpr int kSampleRate = 16000;

}  // namespace

NemotronStream::NemotronStream(std::shared_ptr<const CpuNemotronModel> model, const NemotronDecodeParameters& p)
    : model_(std::move(model)),
      chunkFrames_(std::clamp(p.streamChunkFrames, 1, 4096)),
      prompt_(model_->config().promptIndex(p.language.value_or(model_->config().defaultLanguage))),
      maxTokens_(std::max(p.maxTokens, 0)),
      encoder_(model_->newEncoderState()),
      scratch_(model_->newScratch(chunkFrames_)),
      lastToken_(model_->config().blankId()),
      hidden_(size_t(model_->config().predLayers) * size_t(model_->config().predHidden), 0.0f),
      cell_(hidden_.size(), 0.0f),
      textDecoder_(model_->tokenizer()) {}

std::optional<double> NemotronStream::firstTokenSeconds() const {
  if (!firstTokenFrame_) return std::nullopt;
  return double(*firstTokenFrame_) * model_->config().frameSeconds();
}

std::string NemotronStream::push(std::span<const float> samples) {
  if (finished_ || samples.empty()) return {};
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  totalSamples_ += int64_t(samples.size());
  const size_t before = text_.size();
  encodeAndDecode(false);
  return text_.substr(before);
}

std::string NemotronStream::finish() {
  if (finished_) return {};
  const size_t before = text_.size();
  encodeAndDecode(true);
  text_ += textDecoder_.finish();
  finished_ = true;
  return text_.substr(before);
}

void NemotronStream::encodeAndDecode(bool final) {
  const CpuNemotronModel& m = *model_;
  const LogMelSpectrogram& features = m.features();
  const int bins = features.settings().melBins, hop = features.settings().hopLength;
  // Frames whose window more audio cannot change; at the end, every frame.
  const int64_t target = final ? features.frameCount(totalSamples_) : features.settledFrameCount(totalSamples_);
  if (target > melDone_) {
    const size_t at = melPending_.size();
    melPending_.resize(at + size_t(target - melDone_) * size_t(bins));
    features.logMel(buffer_, bufferStart_, int(melDone_), int(target - melDone_), melPending_.data() + at);
    melDone_ = target;
  }
  const int pending = int(melPending_.size() / size_t(bins));
  encoded_.clear();
  const int used = m.encode(melPending_.data(), pending, final, chunkFrames_, prompt_, encoder_, scratch_, encoded_);
  melPending_.erase(melPending_.begin(), melPending_.begin() + std::ptrdiff_t(size_t(used) * size_t(bins)));
  const int width = m.config().encoder.width;
  const int frames = int(encoded_.size() / size_t(width));
  for (int first = 0; first < frames; first += chunkFrames_)
    decodeFrames(encoded_.data() + size_t(first) * size_t(width), std::min(chunkFrames_, frames - first));
  // Keep the audio from one hop before the next frame's window: pre-emphasis reads the
  // sample before it.
  const int64_t keepFrom = std::max<int64_t>(0, (melDone_ * hop - features.settings().fftSize / 2) / hop * hop - hop);
  if (keepFrom > bufferStart_) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(keepFrom - bufferStart_));
    bufferStart_ = keepFrom;
  }
}

void NemotronStream::decodeFrames(const float* frames, int n) {
  if (n <= 0) return;
  const CpuNemotronModel& m = *model_;
  const NemotronConfig& c = m.config();
  NemotronScratch& s = scratch_;
  m.projectEncoder(frames, n, s);
  for (int t = 0; t < n; ++t, ++frame_) {
    const float* encProj = s.encProj.data() + size_t(t) * size_t(c.jointHidden);
    for (int symbols = 0; symbols < c.maxSymbols && tokens_ < maxTokens_; ++symbols) {
      // The prediction after the last token changes only when a token is emitted.
      if (!predictionCurrent_) {
        m.predict(lastToken_, hidden_.data(), cell_.data(), s.newHidden.data(), s.newCell.data(), s);
        predictionCurrent_ = true;
      }
      const float* logits = m.joint(encProj, s.predProj.data(), s);
      const int32_t token = int32_t(argmax(logits, c.vocabSize + 1));
      if (token == c.blankId()) break;
      lastToken_ = token;
      hidden_.swap(s.newHidden);
      cell_.swap(s.newCell);
      predictionCurrent_ = false;
      ++tokens_;
      text_ += emit(token);
    }
  }
}

std::string NemotronStream::emit(int32_t token) {
  if (!model_->isText(token)) return {};
  if (!firstTokenFrame_) firstTokenFrame_ = frame_;
  std::string piece = textDecoder_.push(token);
  // The text starts at its first word, without the word boundary before it.
  if (text_.empty()) piece.erase(0, piece.find_first_not_of(' ') == std::string::npos ? piece.size()
                                                                                         : piece.find_first_not_of(' '));
  return piece;
}

std::shared_ptr<CpuNemotronStreamingSession> CpuNemotronStreamingSession::start(
    std::shared_ptr<const CpuNemotronModel> model, const NemotronDecodeParameters& parameters,
    int64_t retentionCapSamples) {
  std::shared_ptr<CpuNemotronStreamingSession> session(
      new CpuNemotronStreamingSession(std::move(model), parameters, retentionCapSamples));
  session->thread_ = std::thread([raw = session.get()] { raw->run(); });
  return session;
}

CpuNemotronStreamingSession::CpuNemotronStreamingSession(std::shared_ptr<const CpuNemotronModel> model,
                                                         const NemotronDecodeParameters& parameters,
                                                         int64_t retentionCapSamples)
    : stream_(model, parameters),
      events_(SpeechEventStream<NemotronEvent>::make()),
      retentionCap_(std::max<int64_t>(retentionCapSamples, 0)),
      frameSeconds_(model->config().frameSeconds()) {}

CpuNemotronStreamingSession::~CpuNemotronStreamingSession() {
  cancel();
  if (thread_.joinable()) thread_.join();
}

void CpuNemotronStreamingSession::feed(std::span<const float> samples) {
  if (samples.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (finishing_ || cancelled_) return;
    inbox_.insert(inbox_.end(), samples.begin(), samples.end());
    fed_ += int64_t(samples.size());
    if (retaining_) {
      if (fed_ <= retentionCap_) {
        retained_.insert(retained_.end(), samples.begin(), samples.end());
      } else {
        retaining_ = false;
        std::vector<float>().swap(retained_);
      }
    }
  }
  wake_.notify_one();
}

std::string CpuNemotronStreamingSession::finish() {
  std::unique_lock lock(mutex_);
  finishing_ = true;
  wake_.notify_one();
  done_.wait(lock, [&] { return ended_; });
  return finalText_;
}

void CpuNemotronStreamingSession::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_one();
}

int64_t CpuNemotronStreamingSession::totalSamplesFed() const {
  std::lock_guard lock(mutex_);
  return fed_;
}

int64_t CpuNemotronStreamingSession::audioDurationMs() const {
  return std::llround(double(totalSamplesFed()) / kSampleRate * 1000.0);
}

std::vector<float> CpuNemotronStreamingSession::retainedAudio() const {
  std::lock_guard lock(mutex_);
  return retaining_ ? retained_ : std::vector<float>();
}

void CpuNemotronStreamingSession::run() {
  try {
    for (;;) {
      std::vector<float> audio;
      bool finishing = false;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return cancelled_ || finishing_ || !inbox_.empty(); });
        if (cancelled_) break;
        audio.swap(inbox_);
        finishing = finishing_;
      }
      std::string delta = stream_.push(audio);
      if (finishing) delta += stream_.finish();
      if (const auto start = stream_.firstTokenSeconds()) utteranceStartMs_ = std::llround(*start * 1000.0);
      if (!delta.empty()) {
        ++partials_;
        events_->push({NemotronEvent::Kind::textDelta, delta});
      }
      if (finishing) {
        events_->push({NemotronEvent::Kind::finalOutput, stream_.text()});
        std::lock_guard lock(mutex_);
        finalText_ = stream_.text();
        break;
      }
    }
    events_->finish();
  } catch (...) {
    events_->fail(std::current_exception());
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  done_.notify_all();
}

}  // namespace parlix::inference
