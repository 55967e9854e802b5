// Buffer reuse by exact size class.
#include "Inference/Core/BufferPool.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace parlix::inference {
namespace {
constexpr size_t kAlign = 64;
// Sizes are rounded up to whole pages so buffers of nearly equal size share a class.
size_t roundUp(size_t bytes) { return (bytes + 4095) / 4096 * 4096; }
}  // namespace

Buffer::Buffer(Buffer&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    if (data_) pool_->release(data_, size_);
    pool_ = std::exchange(other.pool_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Buffer::~Buffer() {
  if (data_) pool_->release(data_, size_);
}

BufferPool::BufferPool(size_t cacheLimitBytes) : limit_(cacheLimitBytes) {}

BufferPool::~BufferPool() { clearCache(); }

BufferPool& BufferPool::shared() {
  static BufferPool* pool = new BufferPool(size_t(512) << 20);  // never destroyed: buffers may outlive statics
  return *pool;
}

Buffer BufferPool::acquire(size_t bytes) {
  const size_t size = roundUp(bytes == 0 ? 1 : bytes);
  {
    std::lock_guard lock(mutex_);
    const auto it = cache_.find(size);
    if (it != cache_.end()) {
      void* data = it->second;
      cache_.erase(it);
      stats_.cacheBytes -= size;
      stats_.activeBytes += size;
      if (stats_.activeBytes > stats_.peakBytes) stats_.peakBytes = stats_.activeBytes;
      return Buffer(this, data, size);
    }
  }
  void* data = std::aligned_alloc(kAlign, size);
  if (!data) throw std::bad_alloc();
  std::lock_guard lock(mutex_);
  stats_.activeBytes += size;
  if (stats_.activeBytes > stats_.peakBytes) stats_.peakBytes = stats_.activeBytes;
  return Buffer(this, data, size);
}

void BufferPool::release(void* data, size_t size) {
  std::lock_guard lock(mutex_);
  stats_.activeBytes -= size;
  if (stats_.cacheBytes + size <= limit_) {
    cache_.emplace(size, data);
    stats_.cacheBytes += size;
  } else {
    std::free(data);
  }
}

void BufferPool::setCacheLimit(size_t bytes) {
  std::lock_guard lock(mutex_);
  limit_ = bytes;
  trimLocked();
}

size_t BufferPool::cacheLimit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

void BufferPool::trimLocked() {
  // Free the largest first: they return the most memory.
  while (stats_.cacheBytes > limit_ && !cache_.empty()) {
    const auto last = std::prev(cache_.end());
    stats_.cacheBytes -= last->first;
    std::free(last->second);
    cache_.erase(last);
  }
}

void BufferPool::clearCache() {
  std::lock_guard lock(mutex_);
  for (const auto& [size, data] : cache_) std::free(data);
  cache_.clear();
  stats_.cacheBytes = 0;
}

BufferPool::Stats BufferPool::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

void BufferPool::resetPeak() {
  std::lock_guard lock(mutex_);
  stats_.peakBytes = stats_.activeBytes;
}

}  // namespace parlix::inference
