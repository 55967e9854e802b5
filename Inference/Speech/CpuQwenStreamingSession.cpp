// The CPU runtime's Qwen3-ASR streaming session: scheduling, windows, agreement, events.
#include "Inference/Speech/CpuQwenStreamingSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "Inference/Core/InferenceError.h"
#include "Inference/Speech/CompletionLatch.h"
#include "Inference/Speech/CpuQwen3ASRModel.h"
#include "Inference/Speech/Qwen3ASRAudioStream.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix::inference {
namespace {

using Clock = std::chrono::steady_clock;
using Tokens = std::vector<int32_t>;

constexpr int kSampleRate = 16000;
constexpr int kPrefillBatch = 256;
constexpr int kDraftBatch = 16;
constexpr size_t kCarriedTokens = 32;
constexpr const char* kKey = "swift_streaming_decode_";

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string chars(const std::string& text) { return std::to_string(UnicodeText::characterCount(text)); }

// The longest prefix the token lists share.
size_t commonPrefix(const std::vector<Tokens>& lists) {
  if (lists.empty()) return 0;
  size_t n = lists.front().size();
  for (const Tokens& l : lists) {
    size_t i = 0;
    while (i < n && i < l.size() && l[i] == lists.front()[i]) ++i;
    n = i;
  }
  return n;
}

}  // namespace

struct CpuQwenStreamingSession::State {
  std::shared_ptr<const CpuQwen3ASRModel> model;
  QwenStreamingConfiguration config;
  std::shared_ptr<SpeechEventStream<QwenTranscriptionEvent>> events = SpeechEventStream<QwenTranscriptionEvent>::make();
  std::shared_ptr<AsyncSlot> slot;
  std::shared_ptr<CompletionLatch> done = std::make_shared<CompletionLatch>();

  std::mutex mutex;
  std::condition_variable wake;
  std::vector<float> pending;  // fed and not yet taken by the decoding thread
  bool stopped = false;
  bool slotReleased = false;
  std::atomic<bool> cancelled{false};

  void run();
};

namespace {

// Everything the decoding thread keeps; used by that thread only.
class Decoder {
 public:
  explicit Decoder(CpuQwenStreamingSession::State& state)
      : s_(state),
        model_(*state.model),
        tokenizer_(model_.tokenizer()),
        stream_(model_.encoder(), model_.features(), model_.pool()),
        prompt_(Qwen3ASRPrompt::build(tokenizer_, model_.config(), state.config.contextText, state.config.language)),
        ws_(model_.decoder().newWorkspace(kPrefillBatch, kDraftBatch + 1)),
        base_(model_.decoder().newCache()) {
    const auto& c = state.config;
    languageFixed_ = prompt_.tail.size() > 1 && model_.asrTextToken() && prompt_.tail.back() == *model_.asrTextToken();
    contextWindows_ = std::max(1, std::min(c.maxDecodeWindows, std::max(c.maxCachedEncoderWindows, 1)));
    const int chunkTokens = model_.encoder().chunkTokens(model_.encoder().chunkFrames());
    const double chunkSeconds = double(model_.encoder().chunkFrames()) * model_.features().settings().hopLength / kSampleRate;
    overlapTokens_ = std::clamp(int(std::lround(c.encoderWindowOverlapSeconds / chunkSeconds)) * chunkTokens, 0,
                                stream_.tokensPerWindow());
  }

  void append(std::vector<float>&& samples) {
    stream_.append(samples);
    samples.clear();
  }

  // Whether a pass is due for the audio appended so far.
  bool due() const {
    const int64_t n = stream_.sampleCount();
    if (n == passedSamples_) return false;
    if (n >= windowCompletesAt(current_)) return true;
    return n - passedSamples_ >= int64_t(std::llround(interval(n) * kSampleRate));
  }

  // Runs the passes the audio calls for: one per window completed, then one over the
  // current window (the final one when `final`).
  void passes(bool final) {
    const auto started = Clock::now();
    stream_.update();
    passedSamples_ = stream_.sampleCount();
    while (current_ < stream_.completeWindows()) {
      pass(stream_.window(current_), stream_.tokensPerWindow(), true);
      commitWindow();
    }
    if (stream_.tailTokens() > 0 && (final || lastTailSamples_ != stream_.sampleCount())) {
      lastTailSamples_ = stream_.sampleCount();
      pass(stream_.tail(), stream_.tailTokens(), final);
    }
    if (final) commitCurrent();
    busyMs_ += msSince(started);
    if (final) finalPassMs_ = msSince(started);
  }

  // The last events of a stopped session.
  void finish() {
    const std::string text = confirmedText();
    if (text != lastConfirmedText_) s_.events->push(QwenConfirmed{text});
    s_.events->push(QwenDisplayUpdate{text, "", std::nullopt});
    SpeechDiagnostics stats;
    const std::string k = kKey;
    stats[k + "pass_count"] = std::to_string(passCount_);
    stats[k + "window_count"] = std::to_string(current_ + (stream_.tailTokens() > 0 ? 1 : 0));
    stats[k + "busy_ms"] = std::to_string(busyMs_);
    stats[k + "final_pass_ms"] = std::to_string(finalPassMs_);
    stats[k + "audio_ms"] = std::to_string(stream_.sampleCount() / 16);
    stats[k + "confirmed_token_count"] = std::to_string(confirmedTokenCount());
    s_.events->push(QwenStatistics{stats});
    s_.events->push(QwenEnded{text});
  }

 private:
  int64_t windowCompletesAt(int window) const {
    // The window's last frame is settled once its analysis window has all its samples.
    const auto& st = model_.features().settings();
    const int64_t lastFrame = int64_t(window + 1) * stream_.samplesPerWindow() / st.hopLength - 1;
    return lastFrame * st.hopLength + st.fftSize / 2;
  }

  bool inBoundaryZone(int64_t samples) const {
    const int64_t end = int64_t(current_ + 1) * stream_.samplesPerWindow();
    return end - samples <= int64_t(std::llround(s_.config.boundaryBoostSeconds * kSampleRate));
  }

  double interval(int64_t samples) const {
    return inBoundaryZone(samples) ? s_.config.boundaryDecodeIntervalSeconds : s_.config.decodeIntervalSeconds;
  }

  int firstContextWindow() const { return std::max(0, current_ - contextWindows_); }

  // The cache holding the prompt's head and the audio before the current window: the
  // overlap of the window contextWindows back, then the whole windows after it.
  void prepareBase() {
    std::vector<uint64_t> key{uint64_t(current_)};
    for (int w = firstContextWindow(); w < current_; ++w) key.push_back(stream_.windowVersion(w));
    if (key == baseKey_) return;
    const int width = model_.config().text.hiddenSize;
    std::vector<float> rows;
    for (int w = firstContextWindow(); w < current_; ++w) {
      const auto window = stream_.window(w);
      const bool partial = w == current_ - contextWindows_;
      const int from = partial ? stream_.tokensPerWindow() - overlapTokens_ : 0;
      rows.insert(rows.end(), window.begin() + ptrdiff_t(from) * width, window.end());
    }
    baseTextWindows_ = firstContextWindow();
    if (overlapTokens_ == 0 && current_ - contextWindows_ >= 0) baseTextWindows_ = current_ - contextWindows_ + 1;
    const int audio = int(rows.size() / size_t(width));
    Tokens ids = prompt_.head;
    ids.insert(ids.end(), size_t(audio), model_.config().audioTokenId);
    base_ = model_.decoder().newCache();
    model_.decoder().forward(ids, Qwen3Model::EmbeddingSplice{rows.data(), int(prompt_.head.size()), audio}, 0, base_,
                             ws_, &s_.cancelled);
    baseKey_ = std::move(key);
  }

  // The answer's forced start: the language header, the committed text of the windows
  // in view, and what the current window has confirmed.
  Tokens forcedPrefix() const {
    Tokens prefix = languageFixed_ ? Tokens{} : header_;
    // The earlier windows' text only as far back as kCarriedTokens: enough to continue
    // after the words the overlap repeats, without prefilling a long text at every pass.
    Tokens earlier;
    for (int w = baseTextWindows_; w < current_; ++w) earlier.insert(earlier.end(), committed_[size_t(w)].begin(), committed_[size_t(w)].end());
    const size_t keep = std::min(earlier.size(), kCarriedTokens);
    prefix.insert(prefix.end(), earlier.end() - ptrdiff_t(keep), earlier.end());
    prefix.insert(prefix.end(), confirmed_.begin(), confirmed_.end());
    return prefix;
  }

  void pass(std::span<const float> audio, int tokens, bool closing) {
    const auto started = Clock::now();
    prepareBase();
    const Tokens prefix = forcedPrefix();
    Tokens ids(size_t(tokens), model_.config().audioTokenId);
    ids.insert(ids.end(), prompt_.tail.begin(), prompt_.tail.end());
    ids.insert(ids.end(), prefix.begin(), prefix.end());
    KvCache cache = base_.copy();
    const float* logits = model_.decoder().forward(ids, Qwen3Model::EmbeddingSplice{audio.data(), 0, tokens}, 1, cache,
                                                   ws_, &s_.cancelled);
    // The previous answer after the same forced start, as a draft.
    Tokens draft;
    if (previous_.size() > confirmed_.size()) draft.assign(previous_.begin() + ptrdiff_t(confirmed_.size()), previous_.end());
    if (headerUnknown()) draft.insert(draft.begin(), previousHeader_.begin(), previousHeader_.end());
    ContinuationOptions options;
    options.maxTokens = std::max(1, s_.config.maxTokensPerPass);
    options.sampling.temperature = s_.config.temperature;
    options.stopTokens = model_.stopTokens();
    options.draft = draft;
    options.maxDraftBatch = kDraftBatch;
    options.recordChoices = s_.config.emitTokenConfidenceDiagnostics;
    options.cancel = &s_.cancelled;
    const Continuation answer = continueDecoding(model_.decoder(), cache, ws_, logits, options);
    ++passCount_;

    // Split off the language header when the model writes one.
    Tokens header, text = answer.tokens;
    size_t textStart = 0;
    if (headerUnknown()) {
      const auto tag = model_.asrTextToken();
      const auto at = tag ? std::find(text.begin(), text.end(), *tag) : text.end();
      if (at == text.end()) {
        text.clear();  // the header is not finished: nothing to show yet
      } else {
        header.assign(text.begin(), at + 1);
        textStart = size_t(at + 1 - text.begin());
        text.erase(text.begin(), at + 1);
      }
    }
    Tokens hypothesis = confirmed_;
    hypothesis.insert(hypothesis.end(), text.begin(), text.end());
    const bool none = headerUnknown() && isNoneHeader(header);

    // Agreement of the last answers.
    stable_ = hypothesis == previous_ ? stable_ + 1 : 1;
    previous_ = hypothesis;
    previousHeader_ = header;
    history_.push_back(hypothesis);
    const int required = std::max(1, inBoundaryZone(stream_.sampleCount()) ? s_.config.boundaryMinAgreementPasses
                                                                            : s_.config.minAgreementPasses);
    while (int(history_.size()) > std::max(s_.config.minAgreementPasses, s_.config.boundaryMinAgreementPasses))
      history_.erase(history_.begin());
    size_t agreed = confirmed_.size();
    if (int(history_.size()) >= required && !none) {
      const std::vector<Tokens> last(history_.end() - required, history_.end());
      agreed = std::max(agreed, completeCharacters(last.back(), commonPrefix(last)));
    }
    int promoted = 0;
    if (agreed > confirmed_.size()) {
      promoted = int(agreed - confirmed_.size());
      confirmed_.assign(hypothesis.begin(), hypothesis.begin() + ptrdiff_t(agreed));
      if (headerUnknown() && !header.empty()) header_ = header;  // the language is settled with the first words
    }
    hypothesis_ = hypothesis;
    if (closing && headerUnknown() && !header.empty() && !none) header_ = header;

    // Events.
    const std::string confirmedAll = confirmedText();
    const std::string shownAll = textOf(allCommitted(), hypothesis_);
    const std::string provisional = shownAll.starts_with(confirmedAll) ? shownAll.substr(confirmedAll.size()) : std::string();
    if (confirmedAll != lastConfirmedText_) {
      s_.events->push(QwenConfirmed{confirmedAll});
      lastConfirmedText_ = confirmedAll;
    }
    if (!provisional.empty()) s_.events->push(QwenProvisional{provisional});
    SpeechDiagnostics d;
    const std::string k = kKey;
    d[k + "promotion_count"] = std::to_string(promoted);
    d[k + "confirmed_token_count"] = std::to_string(confirmedTokenCount());
    d[k + "agreement_ready_prefix_count"] = std::to_string(stable_);
    d[k + "required_agreement_passes"] = std::to_string(required);
    d[k + "display_text_len"] = chars(shownAll);
    d[k + "display_prefix_text_len"] = chars(confirmedAll);
    d[k + "final_provisional_text_len"] = chars(provisional);
    d[k + "window_index"] = std::to_string(current_);
    d[k + "window_audio_tokens"] = std::to_string(tokens);
    d[k + "pass_ms"] = std::to_string(msSince(started));
    d[k + "draft_tokens"] = std::to_string(draft.size());
    d[k + "generated_tokens"] = std::to_string(answer.tokens.size());
    if (options.recordChoices) addChoices(d, answer, textStart);
    s_.events->push(QwenDisplayUpdate{confirmedAll, provisional, std::move(d)});
  }

  void addChoices(SpeechDiagnostics& d, const Continuation& answer, size_t textStart) const {
    const std::string k = kKey;
    std::string top1, top2, top1Texts, top2Texts;
    double sum = 0, lowest = 0;
    size_t n = 0;
    for (size_t i = textStart; i < answer.choices.size(); ++i, ++n) {
      const TokenChoice& c = answer.choices[i];
      const std::string sep = n ? "," : "";
      top1 += sep + std::to_string(c.top1);
      top2 += sep + std::to_string(c.top2);
      top1Texts += (n ? "|" : "") + tokenizer_.decode(std::span(&c.top1, 1));
      top2Texts += (n ? "|" : "") + tokenizer_.decode(std::span(&c.top2, 1));
      sum += c.margin();
      lowest = n ? std::min(lowest, double(c.margin())) : double(c.margin());
    }
    d[k + "token_logit_margin_count"] = std::to_string(n);
    if (n > 0) {
      d[k + "token_logit_margin_first"] = fmt::format("{:.4f}", answer.choices[textStart].margin());
      d[k + "token_logit_margin_mean"] = fmt::format("{:.4f}", sum / double(n));
      d[k + "token_logit_margin_min"] = fmt::format("{:.4f}", lowest);
    }
    d[k + "token_top1_ids"] = top1;
    d[k + "token_top2_ids"] = top2;
    d[k + "token_top1_texts"] = top1Texts;
    d[k + "token_top2_texts"] = top2Texts;
  }

  // The current window ends: its answer becomes its committed text.
  void commitWindow() {
    commitCurrent();
    ++current_;
    lastTailSamples_ = -1;
    stream_.dropWindowsBefore(current_ - contextWindows_);
  }

  void commitCurrent() {
    if (size_t(current_) >= committed_.size()) committed_.resize(size_t(current_) + 1);
    committed_[size_t(current_)] = s_.config.finalizeCompletedWindows ? hypothesis_ : confirmed_;
    confirmed_.clear();
    hypothesis_.clear();
    previous_.clear();
    previousHeader_.clear();
    history_.clear();
    stable_ = 0;
  }

  // n, or less so that the first n tokens end on a whole character.
  size_t completeCharacters(const Tokens& tokens, size_t n) const {
    while (n > 0) {
      const std::string text = tokenizer_.decode(std::span(tokens.data(), n), true);
      if (!text.ends_with("\xEF\xBF\xBD")) break;
      --n;
    }
    return n;
  }

  bool headerUnknown() const { return !languageFixed_ && header_.empty(); }
  bool isNoneHeader(const Tokens& header) const {
    return !header.empty() && splitTranscriptHeader(tokenizer_.decode(header, true)).language == std::string("None");
  }

  Tokens allCommitted() const {
    Tokens all;
    for (const Tokens& w : committed_) all.insert(all.end(), w.begin(), w.end());
    return all;
  }
  std::string textOf(Tokens all, const Tokens& more) const {
    all.insert(all.end(), more.begin(), more.end());
    return tokenizer_.decode(all, true);
  }
  std::string confirmedText() const {
    // Before stop the current window's confirmed part; after it, everything committed.
    return textOf(allCommitted(), size_t(current_) < committed_.size() ? Tokens{} : confirmed_);
  }
  size_t confirmedTokenCount() const { return allCommitted().size() + confirmed_.size(); }

  CpuQwenStreamingSession::State& s_;
  const CpuQwen3ASRModel& model_;
  const Tokenizer& tokenizer_;
  Qwen3ASRAudioStream stream_;
  Qwen3ASRPrompt prompt_;
  Workspace ws_;
  KvCache base_;
  std::vector<uint64_t> baseKey_;
  int baseTextWindows_ = 0;
  bool languageFixed_ = false;
  int contextWindows_ = 1, overlapTokens_ = 0;

  int current_ = 0;                  // index of the window being decoded
  std::vector<Tokens> committed_;    // per finished window
  Tokens header_;                    // the language header the model wrote, once settled
  Tokens confirmed_, hypothesis_, previous_, previousHeader_;
  std::vector<Tokens> history_;
  int stable_ = 0;
  std::string lastConfirmedText_;
  int64_t passedSamples_ = 0, lastTailSamples_ = -1;
  int passCount_ = 0;
  int64_t busyMs_ = 0, finalPassMs_ = 0;
};

}  // namespace

void CpuQwenStreamingSession::State::run() {
  try {
    Decoder decoder(*this);
    for (;;) {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return cancelled.load() || stopped || !pending.empty() || slotReleased; });
      if (cancelled.load()) break;
      slotReleased = false;
      std::vector<float> samples = std::move(pending);
      pending.clear();
      const bool final = stopped;
      lock.unlock();
      decoder.append(std::move(samples));
      if (!final && !decoder.due()) continue;
      AsyncSlot::Lease lease = slot->tryAcquire();
      if (!lease) continue;  // woken again when the slot is free
      decoder.passes(final);
      lease = AsyncSlot::Lease();
      if (final) {
        decoder.finish();
        break;
      }
    }
    events->finish();
  } catch (const InferenceCancelled&) {
    events->finish();
  } catch (...) {
    events->fail(std::current_exception());
  }
  done->open();
}

std::shared_ptr<CpuQwenStreamingSession> CpuQwenStreamingSession::start(std::shared_ptr<const CpuQwen3ASRModel> model,
                                                                        const QwenStreamingConfiguration& configuration) {
  auto state = std::make_shared<State>();
  state->model = std::move(model);
  state->config = configuration;
  std::weak_ptr<State> weak = state;
  state->slot = AsyncSlot::make([weak] {
    if (auto s = weak.lock()) {
      {
        std::lock_guard lock(s->mutex);
        s->slotReleased = true;
      }
      s->wake.notify_all();
    }
  });
  auto session = std::shared_ptr<CpuQwenStreamingSession>(new CpuQwenStreamingSession(state));
  session->thread_ = std::thread([state] { state->run(); });
  return session;
}

CpuQwenStreamingSession::CpuQwenStreamingSession(std::shared_ptr<State> state) : state_(std::move(state)) {}

CpuQwenStreamingSession::~CpuQwenStreamingSession() {
  state_->cancelled.store(true);
  state_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<SpeechEventStream<QwenTranscriptionEvent>> CpuQwenStreamingSession::events() { return state_->events; }

void CpuQwenStreamingSession::feed(std::span<const float> samples) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped || samples.empty()) return;
    state_->pending.insert(state_->pending.end(), samples.begin(), samples.end());
  }
  state_->wake.notify_all();
}

void CpuQwenStreamingSession::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  state_->wake.notify_all();
}

awaitable<void> CpuQwenStreamingSession::cancelAndWait() {
  state_->cancelled.store(true);
  state_->wake.notify_all();
  co_await state_->done->wait();
}

awaitable<AsyncSlot::Lease> CpuQwenStreamingSession::acquireDecodeSlot() { return state_->slot->acquire(); }

}  // namespace parlix::inference
