// Records the speech format straight from one chosen input device, in chunks of at most
// 2048 bytes (64 ms), handing each to an asynchronous consumer in capture order.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Audio/AudioSystem.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/Error.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix {

// A start failure with the sound server's own status number.
class DeviceAudioQueueCaptureError : public Error {
 public:
  enum class Case { createQueueFailed, setDeviceFailed, allocateBufferFailed, enqueueBufferFailed, startFailed };
  DeviceAudioQueueCaptureError(Case c, int32_t status);
  Case errorCase() const { return case_; }
  int32_t status() const { return status_; }

 private:
  Case case_;
  int32_t status_;
};

// Resolved when every chunk captured before a graceful stop has been consumed.
class CaptureDrain {
 public:
  CaptureDrain() : box_(std::make_shared<OnceBox<void>>()) {}
  awaitable<void> wait() { co_await box_->wait(); }  // once
  void resolve() { box_->resume(); }

 private:
  std::shared_ptr<OnceBox<void>> box_;
};

// start() and the stops are called by one caller at a time, from any thread but the
// sound system's own (the recorder calls them on the audio-engine queue). The consumer
// runs on the capture's own strand, one chunk at a time, each after the previous one's
// awaitable has finished. At most kSlots chunks wait for or are inside the consumer; a
// newer one is dropped. Destroying a capture stops it at once.
class DeviceAudioQueueCapture : public std::enable_shared_from_this<DeviceAudioQueueCapture> {
 public:
  static constexpr std::size_t kBufferByteSize = 2048;
  static constexpr int kBufferCount = 3;
  static constexpr int kSlots = 320;
  using Consumer = std::function<awaitable<void>(std::vector<uint8_t> chunk)>;

  // `workers`: where the capture's delivery strand runs (AudioServices::workers()).
  static std::shared_ptr<DeviceAudioQueueCapture> make(std::shared_ptr<platform::AudioSystem> system,
                                                       asio::any_io_executor workers);
  ~DeviceAudioQueueCapture();

  // Stops any earlier capture at once, then records from the source named `deviceUID`.
  // Throws DeviceAudioQueueCaptureError; the capture is then idle and may be started again.
  void start(const std::string& deviceUID, Consumer onPCM);
  // Stops after handing out what was captured; nullptr when nothing was running. Await
  // the drain to know the last chunk has been consumed.
  std::shared_ptr<CaptureDrain> stopGracefully();
  // Stops at once; chunks not yet consumed are dropped.
  void stopImmediately();

  int overflowCount() const;

 private:
  struct Item {
    std::vector<uint8_t> bytes;
    uint64_t generation = 0;
    Consumer consumer;                    // the one current when the chunk was captured
    std::shared_ptr<CaptureDrain> drain;  // a marker, not audio
  };

  DeviceAudioQueueCapture(std::shared_ptr<platform::AudioSystem> system, asio::any_io_executor workers);
  void handleInputBuffer(std::span<const std::byte> buffer);  // sound system's thread
  void enqueue(Item item);                                    // under stateLock_
  static awaitable<void> deliverLoop(std::shared_ptr<DeviceAudioQueueCapture> self);

  std::shared_ptr<platform::AudioSystem> system_;
  SerialQueue deliveryQueue_;
  std::unique_ptr<platform::CaptureStream> stream_;  // the caller's thread only

  mutable std::mutex stateLock_;
  bool isActive_ = false;
  uint64_t deliveryGeneration_ = 0;
  int deliveryOverflowCount_ = 0;
  Consumer onPCM_;
  std::deque<Item> pending_;
  bool delivering_ = false;
  std::atomic<int> freeSlots_{kSlots};
};

}  // namespace parlix
