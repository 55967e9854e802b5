// DeviceAudioQueueCapture on a pinned capture stream of the sound system: buffers of 1024
// frames of the speech format, delivered through a queue on the capture's strand.
#include "Parlix/Speech/DeviceAudioQueueCapture.h"

#include <fmt/format.h>

#include "Platform/Audio/AudioError.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {
namespace {

std::string describe(DeviceAudioQueueCaptureError::Case c, int32_t status) {
  switch (c) {
    case DeviceAudioQueueCaptureError::Case::createQueueFailed:
      return fmt::format("AudioQueue create failed: {}", status);
    case DeviceAudioQueueCaptureError::Case::setDeviceFailed:
      return fmt::format("AudioQueue set device failed: {}", status);
    case DeviceAudioQueueCaptureError::Case::allocateBufferFailed:
      return fmt::format("AudioQueue allocate buffer failed: {}", status);
    case DeviceAudioQueueCaptureError::Case::enqueueBufferFailed:
      return fmt::format("AudioQueue enqueue buffer failed: {}", status);
    case DeviceAudioQueueCaptureError::Case::startFailed:
      return fmt::format("AudioQueue start failed: {}", status);
  }
  return {};
}

int32_t statusOf(const platform::AudioError& error) { return error.status() != 0 ? error.status() : -1; }

}  // namespace

DeviceAudioQueueCaptureError::DeviceAudioQueueCaptureError(Case c, int32_t status)
    : Error(describe(c, status)), case_(c), status_(status) {}

std::shared_ptr<DeviceAudioQueueCapture> DeviceAudioQueueCapture::make(std::shared_ptr<platform::AudioSystem> system,
                                                                       asio::any_io_executor workers) {
  return std::shared_ptr<DeviceAudioQueueCapture>(new DeviceAudioQueueCapture(std::move(system), std::move(workers)));
}

DeviceAudioQueueCapture::DeviceAudioQueueCapture(std::shared_ptr<platform::AudioSystem> system,
                                                 asio::any_io_executor workers)
    : system_(std::move(system)), deliveryQueue_(std::move(workers), "com.tovan.parlix.audio-input-device") {}

DeviceAudioQueueCapture::~DeviceAudioQueueCapture() { stopImmediately(); }

int DeviceAudioQueueCapture::overflowCount() const {
  std::lock_guard lock(stateLock_);
  return deliveryOverflowCount_;
}

void DeviceAudioQueueCapture::start(const std::string& deviceUID, Consumer onPCM) {
  stopImmediately();
  platform::CaptureOptions options;
  options.source = deviceUID;
  options.format = platform::kSpeechFormat;
  options.framesPerBuffer = kBufferByteSize / platform::kSpeechFormat.bytesPerFrame();
  platform::CaptureHandlers handlers;
  std::weak_ptr<DeviceAudioQueueCapture> weak = weak_from_this();
  handlers.onBuffer = [weak](std::span<const std::byte> buffer) {
    if (auto self = weak.lock()) self->handleInputBuffer(buffer);
  };
  handlers.onEvent = [](platform::CaptureEvent event, const std::string& detail) {
    if (event == platform::CaptureEvent::failed) AppLogger::audio().warning("AudioQueue capture ended: " + detail);
  };
  {
    std::lock_guard lock(stateLock_);
    isActive_ = true;
    deliveryOverflowCount_ = 0;
    onPCM_ = std::move(onPCM);
  }
  try {
    stream_ = system_->makeCaptureStream(std::move(options), std::move(handlers));
  } catch (const platform::AudioError& error) {
    stopImmediately();
    throw DeviceAudioQueueCaptureError(DeviceAudioQueueCaptureError::Case::createQueueFailed, statusOf(error));
  }
  try {
    stream_->start();
  } catch (const platform::AudioError& error) {
    stopImmediately();
    using Case = DeviceAudioQueueCaptureError::Case;
    switch (error.code()) {
      case platform::AudioError::Code::noSuchDevice:
        throw DeviceAudioQueueCaptureError(Case::setDeviceFailed, statusOf(error));
      case platform::AudioError::Code::serverUnavailable:
        throw DeviceAudioQueueCaptureError(Case::createQueueFailed, statusOf(error));
      default:
        throw DeviceAudioQueueCaptureError(Case::startFailed, statusOf(error));
    }
  }
}

void DeviceAudioQueueCapture::handleInputBuffer(std::span<const std::byte> buffer) {
  int dropped = 0;
  {
    std::lock_guard lock(stateLock_);
    if (!isActive_ || buffer.empty() || !onPCM_) return;
    if (freeSlots_.load(std::memory_order_acquire) <= 0) {
      dropped = ++deliveryOverflowCount_;
    } else {
      freeSlots_.fetch_sub(1, std::memory_order_acq_rel);
      const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
      enqueue({std::vector<uint8_t>(bytes, bytes + buffer.size()), deliveryGeneration_, onPCM_, nullptr});
    }
  }
  if (dropped == 1 || (dropped > 0 && dropped % 50 == 0)) {
    AppLogger::audio().warning(
        fmt::format("AudioQueue delivery backlog full; dropping newest buffer max={} dropped={}", kSlots, dropped));
  }
}

void DeviceAudioQueueCapture::enqueue(Item item) {
  pending_.push_back(std::move(item));
  if (delivering_) return;
  delivering_ = true;
  asio::co_spawn(deliveryQueue_.executor(), deliverLoop(shared_from_this()), logIfThrown("audio input delivery"));
}

awaitable<void> DeviceAudioQueueCapture::deliverLoop(std::shared_ptr<DeviceAudioQueueCapture> self) {
  for (;;) {
    Item item;
    bool current = false;
    {
      std::lock_guard lock(self->stateLock_);
      if (self->pending_.empty()) {
        self->delivering_ = false;
        co_return;
      }
      item = std::move(self->pending_.front());
      self->pending_.pop_front();
      current = item.generation == self->deliveryGeneration_;
    }
    if (item.drain) {
      item.drain->resolve();
      continue;
    }
    if (current && item.consumer) {
      try {
        co_await item.consumer(std::move(item.bytes));
      } catch (const std::exception& error) {
        AppLogger::audio().warning(std::string("AudioQueue consumer failed: ") + error.what());
      }
    }
    self->freeSlots_.fetch_add(1, std::memory_order_acq_rel);
  }
}

std::shared_ptr<CaptureDrain> DeviceAudioQueueCapture::stopGracefully() {
  if (!stream_) return nullptr;
  // Hands out the audio the server has sent, the last buffer possibly short.
  stream_->finish();
  stream_.reset();
  auto drain = std::make_shared<CaptureDrain>();
  std::lock_guard lock(stateLock_);
  isActive_ = false;
  onPCM_ = nullptr;
  enqueue({{}, deliveryGeneration_, nullptr, drain});
  return drain;
}

void DeviceAudioQueueCapture::stopImmediately() {
  if (stream_) {
    stream_->stop();
    stream_.reset();
  }
  std::deque<Item> dropped;
  {
    std::lock_guard lock(stateLock_);
    isActive_ = false;
    ++deliveryGeneration_;
    onPCM_ = nullptr;
    dropped.swap(pending_);
  }
  int slots = 0;
  for (auto& item : dropped) {
    if (item.drain) {
      item.drain->resolve();
    } else {
      ++slots;
    }
  }
  freeSlots_.fetch_add(slots, std::memory_order_acq_rel);
}

}  // namespace parlix
