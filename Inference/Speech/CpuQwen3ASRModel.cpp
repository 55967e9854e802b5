// Loading Qwen3-ASR checkpoints and the whole-audio operations on them.
#include "Inference/Speech/CpuQwen3ASRModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "Inference/Core/InferenceError.h"
#include "Inference/Speech/CpuGeneration.h"
#include "Inference/Speech/CpuQwenStreamingSession.h"
#include "Inference/Speech/Qwen3ASRAudioStream.h"
#include "Inference/Speech/VocabMergesTokenizer.h"

namespace parlix::inference {
namespace {

constexpr int kSampleRate = 16000;
constexpr int kPrefillBatch = 256;
constexpr int kDraftBatch = 16;
// The presence test reads the language the model names; its header is a few tokens.
constexpr int kPresenceTokens = 12;

uint64_t fnv1a(std::span<const float> samples) {
  uint64_t h = 0xcbf29ce484222325ull;
  const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
  for (size_t i = 0; i < samples.size_bytes(); ++i) {
    h ^= bytes[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// The number of input values of each quantisable matrix of the checkpoint, by the name
// of its layer; 0 for names the model does not have.
int inputWidthOf(std::string_view layer, const Qwen3ASRConfig& c) {
  const auto endsWith = [&](std::string_view suffix) { return layer.ends_with(suffix); };
  if (layer.starts_with("audio_tower.")) {
    if (endsWith("fc2")) return c.audio.ffnWidth;
    if (endsWith("conv_out")) {
      auto halved = [](int n) { return (n - 1) / 2 + 1; };
      return c.audio.downsampleChannels * halved(halved(halved(c.audio.melBins)));
    }
    return c.audio.width;
  }
  if (endsWith("o_proj")) return c.text.heads * c.text.headDim;
  if (endsWith("down_proj")) return c.text.intermediateSize;
  return c.text.hiddenSize;
}

void joinText(std::string& text, const std::string& piece) {
  if (piece.empty()) return;
  const unsigned char last = text.empty() ? 0 : static_cast<unsigned char>(text.back());
  const unsigned char next = static_cast<unsigned char>(piece.front());
  const bool latin = last != 0 && last < 0x80 && last != ' ' && next < 0x80 && std::isalnum(next);
  if (latin) text += ' ';
  text += piece;
}

// Pieces of at most maxSamples, each ended at the quietest 100 ms within the last 5 s
// before its limit.
std::vector<std::span<const float>> piecesOf(std::span<const float> samples, int64_t maxSamples) {
  std::vector<std::span<const float>> pieces;
  constexpr int64_t kWindow = kSampleRate / 10, kSearch = 5 * kSampleRate;
  int64_t start = 0;
  const int64_t total = int64_t(samples.size());
  while (total - start > maxSamples) {
    const int64_t limit = start + maxSamples;
    int64_t cut = limit, best = -1;
    double quietest = 0;
    for (int64_t at = std::max(start + kSampleRate, limit - kSearch); at + kWindow <= limit; at += kWindow / 2) {
      double energy = 0;
      for (int64_t i = at; i < at + kWindow; ++i) energy += double(samples[size_t(i)]) * samples[size_t(i)];
      if (best < 0 || energy < quietest) best = at, quietest = energy;
    }
    if (best >= 0) cut = best + kWindow / 2;
    pieces.push_back(samples.subspan(size_t(start), size_t(cut - start)));
    start = cut;
  }
  pieces.push_back(samples.subspan(size_t(start)));
  return pieces;
}

}  // namespace

void checkQuantization(const WeightStore& store, const QuantizationConfig& quantization,
                       const std::function<int(std::string_view)>& inputWidth) {
  for (const auto& [name, view] : store.tensors()) {
    if (!name.ends_with(".scales")) continue;
    const std::string layer = name.substr(0, name.size() - 7);
    const int cols = inputWidth(layer);
    const TensorView* weight = store.find(layer + ".weight");
    if (cols <= 0 || !weight || weight->shape.size() != 2 || view->shape.size() != 2) continue;
    const auto expected = quantization.forLayer(layer);
    if (!expected) throw InferenceError("tensor " + layer + ".weight is quantised but config.json gives no quantization");
    if (int64_t(cols) != view->shape[1] * expected->groupSize || weight->shape[1] * 32 != int64_t(cols) * expected->bits)
      throw InferenceError(fmt::format("tensor {}.weight is not quantised as config.json gives its layer ({} bits, "
                                       "groups of {})",
                                       layer, expected->bits, expected->groupSize));
  }
}

std::shared_ptr<CpuQwen3ASRModel> CpuQwen3ASRModel::load(const std::filesystem::path& dir, asio::any_io_executor worker,
                                                         ThreadPool& pool, BufferPool& buffers) {
  std::shared_ptr<CpuQwen3ASRModel> m(new CpuQwen3ASRModel());
  m->config_ = Qwen3ASRConfig::load(dir);
  const Qwen3ASRConfig& c = m->config_;
  const LogMelSettings mel = LogMelSettings::load(dir / "preprocessor_config.json");
  if (mel.melBins != c.audio.melBins)
    throw InferenceError(fmt::format("preprocessor_config.json: feature_size {} differs from config.json "
                                     "audio_config.num_mel_bins {}",
                                     mel.melBins, c.audio.melBins));
  m->features_ = std::make_unique<LogMelSpectrogram>(mel);
  m->tokenizer_ = VocabMergesTokenizer::load(dir);
  const Tokenizer& tokenizer = *m->tokenizer_;
  const std::pair<const char*, std::optional<int32_t>> audioTokens[] = {
      {"<|audio_pad|>", c.audioTokenId}, {"<|audio_start|>", c.audioStartTokenId}, {"<|audio_end|>", c.audioEndTokenId}};
  for (const auto& [content, id] : audioTokens) {
    const auto known = tokenizer.tokenToId(content);
    if (known && id && *known != *id)
      throw InferenceError(fmt::format("config.json: the audio token {} is {} but the tokenizer gives it {}", content,
                                       *id, *known));
  }

  m->store_ = std::make_shared<const WeightStore>(WeightStore::open(dir));
  const KernelSet& kernels = kernelsFor(CpuFeatures::detected());
  m->encoder_ = Qwen3ASRAudioEncoder::load(*m->store_, c.audio, kernels);
  // MLX conversions leave out the output projection when it is the embedding table.
  Qwen3Config text = c.text;
  if (!m->store_->find("lm_head.weight")) text.tieWordEmbeddings = true;
  m->decoder_ = Qwen3Model::fromWeights(text, m->store_, pool, buffers);
  // Every tensor fits its layer's shape now; the bits and groups must be the config's too.
  checkQuantization(*m->store_, c.quantization, [&](std::string_view layer) { return inputWidthOf(layer, c); });
  m->stopTokens_ = qwen3ASRStopTokens(tokenizer, c);
  if (m->stopTokens_.empty()) throw InferenceError("the tokenizer has no <|im_end|> or <|endoftext|> token");
  m->asrTextToken_ = tokenizer.tokenToId(kAsrTextTag);
  m->pool_ = &pool;
  m->worker_ = std::move(worker);
  // Built once to refuse a tokenizer without the chat's control tokens at load.
  Qwen3ASRPrompt::build(tokenizer, c, "", std::nullopt);
  return m;
}

std::shared_ptr<const std::vector<float>> CpuQwen3ASRModel::encodeAudio(std::span<const float> samples,
                                                                        int& tokens) const {
  const uint64_t key = fnv1a(samples);
  {
    std::lock_guard lock(cacheMutex_);
    if (cachedRows_ && cachedKey_ == key && cachedSamples_ == samples.size()) {
      tokens = cachedTokens_;
      return cachedRows_;
    }
  }
  int frames = 0;
  const std::vector<float> features = wholeAudioFeatures(*features_, samples, *pool_, frames);
  auto rows = std::make_shared<const std::vector<float>>(encoder_->encode(features, frames, *pool_));
  tokens = encoder_->outputTokens(frames);
  std::lock_guard lock(cacheMutex_);
  cachedKey_ = key;
  cachedSamples_ = samples.size();
  cachedTokens_ = tokens;
  cachedRows_ = rows;
  return rows;
}

Continuation CpuQwen3ASRModel::transcribe(const Qwen3ASRPrompt& prompt, std::span<const float> audio, int audioTokens,
                                          const ContinuationOptions& options) const {
  KvCache cache = decoder_->newCache();
  Workspace ws = decoder_->newWorkspace(kPrefillBatch, std::max(options.maxDraftBatch, 0) + 1);
  const std::vector<int32_t> ids = prompt.withAudio(config_.audioTokenId, audioTokens);
  const Qwen3Model::EmbeddingSplice splice{audio.data(), prompt.audioAt(), audioTokens};
  const float* logits = decoder_->forward(ids, splice, 1, cache, ws, options.cancel);
  return continueDecoding(*decoder_, cache, ws, logits, options);
}

SpeechPresence CpuQwen3ASRModel::detectSpeech(std::span<const float> samples) {
  if (features_->frameCount(int64_t(samples.size())) == 0) return SpeechPresence::noSpeech;
  try {
    int tokens = 0;
    const auto rows = encodeAudio(samples, tokens);
    if (tokens == 0) return SpeechPresence::noSpeech;
    const Qwen3ASRPrompt prompt = Qwen3ASRPrompt::build(*tokenizer_, config_, "", std::nullopt);
    ContinuationOptions options;
    options.maxTokens = kPresenceTokens;
    options.stopTokens = stopTokens_;
    options.maxDraftBatch = 0;
    options.onToken = [&](int32_t token) { return token != asrTextToken_; };
    const Continuation answer = transcribe(prompt, *rows, tokens, options);
    const TranscriptHeader header = splitTranscriptHeader(tokenizer_->decode(answer.tokens, true));
    if (!header.language || !header.headerComplete) return SpeechPresence::undetermined;
    if (*header.language == "None") return SpeechPresence::noSpeech;
    const auto& known = config_.supportLanguages;
    const bool named = known.empty() ? !header.language->empty() && header.language->find(' ') == std::string::npos
                                     : std::find(known.begin(), known.end(), *header.language) != known.end();
    return named ? SpeechPresence::speech : SpeechPresence::undetermined;
  } catch (const InferenceError&) {
    return SpeechPresence::undetermined;
  }
}

std::shared_ptr<QwenGeneration> CpuQwen3ASRModel::generate(std::vector<float> samples,
                                                           const QwenGenerateParameters& parameters) {
  auto producer = [self = shared_from_this(), samples = std::move(samples), parameters](
                      const std::function<void(QwenGenerationEvent)>& emit,
                      const std::atomic<bool>& cancel) mutable -> QwenGenerationResult {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto minSamples = size_t(std::ceil(std::max(parameters.minChunkDurationSeconds, 0.0) * kSampleRate));
    if (samples.size() < minSamples) samples.resize(minSamples, 0.0f);
    const int64_t maxSamples =
        std::max<int64_t>(kSampleRate, int64_t(std::max(parameters.chunkDurationSeconds, 1.0) * kSampleRate));
    const Qwen3ASRPrompt prompt = Qwen3ASRPrompt::build(*self->tokenizer_, self->config_,
                                                        parameters.contextText.value_or(""), parameters.language);
    QwenGenerationResult result;
    int promptTokens = 0;
    for (const auto piece : piecesOf(samples, maxSamples)) {
      if (cancel.load()) throw InferenceCancelled();
      const int budget = parameters.maxTokens - result.generatedTokens;
      if (budget <= 0) {
        result.stoppedAtTokenLimit = true;
        break;
      }
      int tokens = 0;
      const auto rows = self->encodeAudio(piece, tokens);
      TextStreamDecoder stream(*self->tokenizer_, false);
      ContinuationOptions options;
      options.maxTokens = budget;
      options.sampling.temperature = parameters.temperature;
      options.sampling.topP = parameters.topP;
      options.sampling.topK = parameters.topK;
      options.sampling.repetitionPenalty = parameters.repetitionPenalty;
      options.sampling.repetitionContextSize = parameters.repetitionContextSize;
      options.stopTokens = self->stopTokens_;
      options.maxDraftBatch = 0;
      options.cancel = &cancel;
      options.onToken = [&](int32_t token) {
        emit(QwenGeneratedToken{token, stream.push(token)});
        return true;
      };
      const Continuation answer = self->transcribe(prompt, *rows, tokens, options);
      promptTokens += int(prompt.head.size() + prompt.tail.size()) + tokens;
      result.generatedTokens += int(answer.tokens.size());
      joinText(result.text, splitTranscriptHeader(self->tokenizer_->decode(answer.tokens, true)).text);
      if (answer.reachedLimit) {
        result.stoppedAtTokenLimit = true;
        break;
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    emit(QwenGenerationInfo{fmt::format("prompt_tokens={} generation_tokens={} audio_seconds={:.2f} seconds={:.3f}",
                                        promptTokens, result.generatedTokens, double(samples.size()) / kSampleRate,
                                        seconds)});
    return result;
  };
  return CpuGeneration::start(worker_, std::move(producer));
}

std::shared_ptr<QwenStreamingInference> CpuQwen3ASRModel::startStreaming(const QwenStreamingConfiguration& configuration) {
  return CpuQwenStreamingSession::start(shared_from_this(), configuration);
}

}  // namespace parlix::inference
