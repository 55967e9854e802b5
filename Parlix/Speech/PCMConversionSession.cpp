// PCMConversionSession: buffers collected under a lock and converted in batches on the
// session's strand; each batch's chunks go to the main executor in one posting, which
// keeps them in order and costs one hop per batch rather than per buffer.
#include "Parlix/Speech/PCMConversionSession.h"

#include <fmt/format.h>

#include "Platform/Audio/AudioError.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix {

std::unique_ptr<PCMStreamConverter> PCMStreamConverter::make(platform::AudioFormat input) {
  try {
    return std::unique_ptr<PCMStreamConverter>(
        new PCMStreamConverter(std::make_unique<platform::SpeechFormatConverter>(input)));
  } catch (const platform::AudioError&) {
    return nullptr;
  }
}

bool PCMStreamConverter::convert(std::span<const std::byte> buffer, std::vector<uint8_t>& chunk) {
  try {
    converter_->convert(buffer, chunk);
    return !chunk.empty();
  } catch (const platform::AudioError&) {
    return false;
  }
}

bool PCMStreamConverter::convertMono(std::span<const float> mono, std::vector<uint8_t>& chunk) {
  try {
    converter_->convertMono(mono, chunk);
    return !chunk.empty();
  } catch (const platform::AudioError&) {
    return false;
  }
}

std::optional<std::vector<uint8_t>> PCMStreamConverter::drainEndOfStream() {
  if (!converter_->resamples()) return std::nullopt;
  auto tail = converter_->flush();
  if (tail.empty()) return std::nullopt;
  return tail;
}

std::shared_ptr<PCMConversionSession> PCMConversionSession::make(platform::AudioFormat input,
                                                                 asio::any_io_executor workers,
                                                                 asio::any_io_executor mainExecutor, Sink sink) {
  auto converter = PCMStreamConverter::make(input);
  if (!converter) return nullptr;
  return std::shared_ptr<PCMConversionSession>(
      new PCMConversionSession(std::move(converter), std::move(workers), std::move(mainExecutor), std::move(sink)));
}

PCMConversionSession::PCMConversionSession(std::unique_ptr<PCMStreamConverter> converter, asio::any_io_executor workers,
                                           asio::any_io_executor mainExecutor, Sink sink)
    : inputFormat_(converter->inputFormat()),
      converter_(std::move(converter)),
      queue_(std::move(workers), "com.tovan.parlix.audio-pcm-conversion"),
      main_(std::move(mainExecutor)),
      sink_(std::move(sink)) {}

int PCMConversionSession::overflowCount() const {
  std::lock_guard lock(stateLock_);
  return overflowCount_;
}

void PCMConversionSession::submit(std::span<const std::byte> buffer) {
  int dropped = 0;
  {
    std::lock_guard lock(stateLock_);
    if (!active_) return;
    if (buffer.size() < inputFormat_.bytesPerFrame()) return;  // no frame: nothing to hold a slot for
    if (freeSlots_.load(std::memory_order_acquire) <= 0) {
      dropped = ++overflowCount_;
    } else {
      freeSlots_.fetch_sub(1, std::memory_order_acq_rel);
      Snapshot snapshot;
      if (!spareSnapshots_.empty()) {
        snapshot = std::move(spareSnapshots_.back());
        spareSnapshots_.pop_back();
      }
      if (converter_->hasConverter()) {
        converter_->downmix(buffer, snapshot.mono);
      } else {
        snapshot.bytes.assign(buffer.begin(), buffer.end());
      }
      snapshot.generation = generation_.load();
      pending_.push_back(std::move(snapshot));
      if (!scheduled_) {
        scheduled_ = true;
        queue_.post([self = shared_from_this()] { self->convertPending(); });
      }
    }
  }
  if (dropped == 1 || (dropped > 0 && dropped % 50 == 0)) {
    AppLogger::audio().warning(
        fmt::format("Audio conversion backlog full; dropping newest tap buffer max={} dropped={}", kSlots, dropped));
  }
}

std::vector<std::vector<uint8_t>> PCMConversionSession::takeSpareChunks(std::size_t count) {
  std::lock_guard lock(chunkLock_);
  std::vector<std::vector<uint8_t>> spares;
  while (spares.size() < count && !spareChunks_.empty()) {
    spares.push_back(std::move(spareChunks_.back()));
    spareChunks_.pop_back();
  }
  return spares;
}

void PCMConversionSession::convertPending() {
  // Chunks go to the main thread in groups: one hop per group, and slots come back while
  // the rest of a long backlog is still being converted.
  constexpr std::size_t kGroup = 32;
  for (;;) {
    std::deque<Snapshot> batch;
    {
      std::lock_guard lock(stateLock_);
      if (pending_.empty()) {
        scheduled_ = false;
        return;
      }
      batch.swap(pending_);
    }
    auto spares = takeSpareChunks(batch.size());
    std::vector<std::vector<uint8_t>> chunks;
    int released = 0;
    for (auto& snapshot : batch) {
      std::vector<uint8_t> chunk;
      if (!spares.empty()) {
        chunk = std::move(spares.back());
        spares.pop_back();
      }
      const bool current = snapshot.generation == generation_.load(std::memory_order_acquire);
      const bool converted = current && (converter_->hasConverter() ? converter_->convertMono(snapshot.mono, chunk)
                                                                    : converter_->convert(snapshot.bytes, chunk));
      if (converted) {
        chunks.push_back(std::move(chunk));
        if (chunks.size() == kGroup) deliver(std::exchange(chunks, {}));
      } else {
        ++released;
      }
    }
    if (released > 0) freeSlots_.fetch_add(released, std::memory_order_acq_rel);
    if (!chunks.empty()) deliver(std::move(chunks));
    std::lock_guard lock(stateLock_);
    for (auto& snapshot : batch) {
      if (spareSnapshots_.size() < static_cast<std::size_t>(kSlots)) spareSnapshots_.push_back(std::move(snapshot));
    }
  }
}

void PCMConversionSession::deliver(std::vector<std::vector<uint8_t>> chunks) {
  asio::post(main_, [self = shared_from_this(), chunks = std::move(chunks)]() mutable {
    for (const auto& chunk : chunks) {
      if (self->sink_) self->sink_(self, chunk);
    }
    self->freeSlots_.fetch_add(static_cast<int>(chunks.size()), std::memory_order_acq_rel);
    std::lock_guard lock(self->chunkLock_);
    for (auto& chunk : chunks) {
      if (self->spareChunks_.size() < static_cast<std::size_t>(kSlots)) self->spareChunks_.push_back(std::move(chunk));
    }
  });
}

void PCMConversionSession::cancel() {
  std::lock_guard lock(stateLock_);
  active_ = false;
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

awaitable<void> PCMConversionSession::drain() {
  {
    std::lock_guard lock(stateLock_);
    active_ = false;
  }
  auto done = std::make_shared<OnceBox<void>>();
  queue_.post([self = shared_from_this(), done] {
    // Buffers accepted before the drain are converted first, in order.
    self->convertPending();
    std::vector<std::vector<uint8_t>> tail;
    try {
      if (auto chunk = self->converter_->drainEndOfStream()) tail.push_back(std::move(*chunk));
    } catch (const std::exception& error) {
      AppLogger::audio().warning(
          fmt::format("Audio converter end-of-stream drain failed status=failed error={}", error.what()));
    }
    asio::post(self->main_, [self, tail = std::move(tail), done]() mutable {
      for (const auto& chunk : tail) {
        if (self->sink_) self->sink_(self, chunk);
      }
      done->resume();
    });
  });
  co_await done->wait();
}

}  // namespace parlix
