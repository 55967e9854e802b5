// The bounded, ordered, cancellable pipeline that turns each captured buffer into a
// speech-format chunk and hands it to the recorder on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/SpeechFormatConverter.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/SerialQueue.h"

namespace parlix {

// Converts buffers of one input format to the speech format, keeping the filter's state
// between buffers. Absent conversion (input already in the speech format) passes bytes
// through. Used on one thread at a time.
class PCMStreamConverter {
 public:
  // nullptr when no converter can be made between the two formats.
  static std::unique_ptr<PCMStreamConverter> make(platform::AudioFormat input);

  const platform::AudioFormat& inputFormat() const { return converter_->inputFormat(); }
  bool hasConverter() const { return !converter_->passesThrough(); }
  // Frames of output a buffer of `frames` input frames is given room for.
  std::size_t outputCapacity(std::size_t frames) const { return converter_->outputCapacity(frames); }
  // The chunk in the speech format, into `chunk`; false when there is none (empty input,
  // or the converter failed).
  bool convert(std::span<const std::byte> buffer, std::vector<uint8_t>& chunk);
  // The same in two halves: the channels averaged (any thread; no state), then converted.
  void downmix(std::span<const std::byte> buffer, std::vector<float>& mono) const { converter_->downmix(buffer, mono); }
  bool convertMono(std::span<const float> mono, std::vector<uint8_t>& chunk);
  // What the converter still holds at the end of the stream; nullopt when nothing.
  // Throws the converter's error.
  std::optional<std::vector<uint8_t>> drainEndOfStream();

 private:
  explicit PCMStreamConverter(std::unique_ptr<platform::SpeechFormatConverter> converter)
      : converter_(std::move(converter)) {}
  std::unique_ptr<platform::SpeechFormatConverter> converter_;
};

// One per started capture on the default input. submit() runs on the sound system's
// thread and never waits; conversion runs on the session's own serial queue
// ("com.tovan.parlix.audio-pcm-conversion"); chunks reach the sink on the main executor,
// in submission order. At most kSlots buffers are in flight (queued or waiting for the
// sink); beyond that the newest buffer is dropped.
class PCMConversionSession : public std::enable_shared_from_this<PCMConversionSession> {
 public:
  static constexpr int kSlots = 320;
  // Main thread, once per chunk; the bytes are the session's again once it returns.
  using Sink =
      std::function<void(const std::shared_ptr<PCMConversionSession>& session, std::span<const uint8_t> chunk)>;

  // nullptr when no converter can be made for `input`.
  static std::shared_ptr<PCMConversionSession> make(platform::AudioFormat input, asio::any_io_executor workers,
                                                    asio::any_io_executor mainExecutor, Sink sink);

  // Any thread; never blocks. Copies the buffer.
  void submit(std::span<const std::byte> buffer);
  // Any thread. Queued buffers are discarded; chunks already on their way to the main
  // thread still arrive (the recorder ignores them once it no longer holds the session).
  void cancel();
  // Any thread; resumes on the caller's executor. Stops accepting buffers, converts every
  // accepted one and the converter's tail, and returns after the last chunk has reached
  // the sink.
  awaitable<void> drain();

  const platform::AudioFormat& inputFormat() const { return inputFormat_; }
  int overflowCount() const;
  int freeSlots() const { return freeSlots_.load(); }

 private:
  // The copy of one tap buffer: its bytes when they need no conversion, else its frames
  // already averaged to one channel (the copy's cost, and half the data to hand over).
  struct Snapshot {
    std::vector<std::byte> bytes;
    std::vector<float> mono;
    uint64_t generation = 0;
  };

  PCMConversionSession(std::unique_ptr<PCMStreamConverter> converter, asio::any_io_executor workers,
                       asio::any_io_executor mainExecutor, Sink sink);
  void convertPending();                                   // On queue.
  void deliver(std::vector<std::vector<uint8_t>> chunks);  // On queue: posts to main.
  std::vector<std::vector<uint8_t>> takeSpareChunks(std::size_t count);

  const platform::AudioFormat inputFormat_;
  std::unique_ptr<PCMStreamConverter> converter_;  // on queue
  SerialQueue queue_;
  asio::any_io_executor main_;
  Sink sink_;

  mutable std::mutex stateLock_;
  bool active_ = true;                   // under stateLock_
  std::atomic<uint64_t> generation_{0};  // written under stateLock_
  int overflowCount_ = 0;                // under stateLock_
  std::deque<Snapshot> pending_;         // under stateLock_
  bool scheduled_ = false;               // under stateLock_
  // Buffers of finished snapshots and chunks, reused so the steady state allocates nothing
  // (memory freed on another thread than it was taken on is slow to give back).
  std::vector<Snapshot> spareSnapshots_;  // under stateLock_
  std::mutex chunkLock_;
  std::vector<std::vector<uint8_t>> spareChunks_;  // under chunkLock_
  std::atomic<int> freeSlots_{kSlots};
};

}  // namespace parlix
