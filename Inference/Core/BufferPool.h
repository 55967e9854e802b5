// Reusable aligned buffers with a cap on the memory kept for reuse.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>

namespace parlix::inference {

class BufferPool;

// One aligned block from a BufferPool; move-only, returned to the pool when destroyed.
class Buffer {
 public:
  Buffer() = default;
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  void* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  friend class BufferPool;
  Buffer(BufferPool* pool, void* data, size_t size) : pool_(pool), data_(data), size_(size) {}
  BufferPool* pool_ = nullptr;
  void* data_ = nullptr;
  size_t size_ = 0;
};

// Hands out 64-byte aligned buffers and keeps released ones for reuse, up to a cache
// limit in bytes; beyond it released buffers go back to the system. Tracks the bytes in
// use, in the cache and the peak in use. Any thread (one mutex). A pool must outlive its
// buffers; the process-wide one (shared()) does.
class BufferPool {
 public:
  struct Stats {
    size_t activeBytes = 0;
    size_t cacheBytes = 0;
    size_t peakBytes = 0;
  };

  explicit BufferPool(size_t cacheLimitBytes);
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  static BufferPool& shared();

  // Contents are undefined. Throws std::bad_alloc when the system has no memory.
  Buffer acquire(size_t bytes);
  void setCacheLimit(size_t bytes);  // trims the cache at once if it is over the new limit
  size_t cacheLimit() const;
  void clearCache();
  Stats stats() const;
  void resetPeak();

 private:
  friend class Buffer;
  void release(void* data, size_t size);
  void trimLocked();

  mutable std::mutex mutex_;
  size_t limit_;
  Stats stats_;
  std::multimap<size_t, void*> cache_;
};

}  // namespace parlix::inference
