// The speech analyser on the PocketSphinx decoder, and its model inventory.
#include "Platform/Speech/SpeechAnalyzer.h"

#include <mutex>

#include "Platform/Speech/DecodingWorker.h"
#include "Platform/Speech/SpeechModelCatalog.h"
#include "Platform/Speech/TranscriptFormatting.h"

namespace parlix::platform {

namespace {

// Each pause-delimited segment of the decoder is one final result, reported as a
// sentence; the segment's changing words before that are its volatile results.
class PocketSphinxAnalyzer : public SpeechAnalyzer, public std::enable_shared_from_this<PocketSphinxAnalyzer> {
 public:
  PocketSphinxAnalyzer(SpeechModel model, TranscriberOptions options, std::optional<std::string> grammar)
      : model_(std::move(model)), options_(options), grammar_(std::move(grammar)) {}

  void start(Handlers handlers) override {
    if (!model_.isInstalled()) {
      throw model_.notInstalledError();
    }
    std::lock_guard lock(mutex_);
    if (worker_) throw SpeechError(SpeechError::Code::invalidState, "The analyser was started already");
    handlers_ = std::move(handlers);
    std::weak_ptr<PocketSphinxAnalyzer> weak = weak_from_this();
    DecodingWorker::Listener listener{
        [weak](const DecodedSegment& open) {
          if (auto self = weak.lock()) self->report(open, false);
        },
        [weak](const DecodedSegment& closed) {
          if (auto self = weak.lock()) self->report(closed, true);
        },
        [weak] {
          if (auto self = weak.lock()) self->end(std::nullopt);
        },
        [weak](const SpeechError& error) {
          if (auto self = weak.lock()) self->end(error);
        },
    };
    worker_ = DecodingWorker::start(model_, grammar_, std::move(listener));
  }

  void append(const PcmBuffer& buffer) override {
    auto samples = DecodingWorker::samplesOf(buffer);
    currentWorker()->append(std::move(samples));
  }

  void finishInput() override {
    if (auto worker = worker_locked()) worker->endAudio();
  }

  void finalizeThroughEndOfInput(Completion done) override {
    std::unique_lock lock(mutex_);
    if (!worker_ || ended_) {
      lock.unlock();
      done(std::nullopt);
      return;
    }
    finalized_ = std::move(done);
    auto worker = worker_;
    lock.unlock();
    worker->endAudio();
  }

  void cancel() override {
    if (auto worker = worker_locked()) worker->cancel();
  }

  ~PocketSphinxAnalyzer() override { cancel(); }

 private:
  std::shared_ptr<DecodingWorker> worker_locked() {
    std::lock_guard lock(mutex_);
    return worker_;
  }

  std::shared_ptr<DecodingWorker> currentWorker() {
    auto worker = worker_locked();
    if (!worker) throw SpeechError(SpeechError::Code::invalidState, "The analyser has not been started");
    return worker;
  }

  // Worker thread.
  void report(const DecodedSegment& segment, bool isFinal) {
    if (segment.words.empty() || (!isFinal && !options_.volatileResults)) return;
    handlers_.result(TranscriberResult{formatSegment(segment, true, isFinal), isFinal, segment.words.front().start,
                                       segment.words.back().end, std::nullopt});
  }

  // Worker thread.
  void end(const std::optional<SpeechError>& error) {
    Completion done;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      done = std::move(finalized_);
    }
    if (done) done(error);
    handlers_.finished(error);
  }

  const SpeechModel model_;
  const TranscriberOptions options_;
  const std::optional<std::string> grammar_;
  Handlers handlers_;  // set once by start(), before the worker exists

  std::mutex mutex_;
  std::shared_ptr<DecodingWorker> worker_;
  Completion finalized_;
  bool ended_ = false;
};

}  // namespace

std::shared_ptr<SpeechAnalyzer> SpeechAnalyzer::make(std::string_view localeIdentifier, TranscriberOptions options,
                                                     std::optional<std::string> grammar) {
  auto model = SpeechModelCatalog::forLocale(localeIdentifier);
  if (!model) return nullptr;
  return std::make_shared<PocketSphinxAnalyzer>(std::move(*model), options, std::move(grammar));
}

std::vector<std::string> SpeechAssetInventory::supportedLocales() { return SpeechModelCatalog::knownLocales(); }

std::vector<std::string> SpeechAssetInventory::installedLocales() { return SpeechModelCatalog::installedLocales(); }

AssetStatus SpeechAssetInventory::status(std::string_view localeIdentifier) {
  const auto model = SpeechModelCatalog::forLocale(localeIdentifier);
  if (!model) return AssetStatus::unsupported;
  return model->isInstalled() ? AssetStatus::installed : AssetStatus::supported;
}

std::shared_ptr<AssetInstallationRequest> SpeechAssetInventory::installationRequest(std::string_view localeIdentifier) {
  const auto model = SpeechModelCatalog::forLocale(localeIdentifier);
  if (!model) {
    throw SpeechError(SpeechError::Code::unsupportedLocale,
                      "No speech model exists for " + std::string(localeIdentifier));
  }
  if (model->isInstalled()) return nullptr;
  throw model->notInstalledError();
}

}  // namespace parlix::platform
