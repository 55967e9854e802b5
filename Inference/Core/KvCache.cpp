// Paged f16 key-value storage with copy-on-write pages.
#include "Inference/Core/KvCache.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace parlix::inference {

KvCacheLayer::KvCacheLayer(int kvHeads, int headDim, BufferPool& pool)
    : pool_(&pool), kvHeads_(kvHeads), headDim_(headDim) {}

int KvCacheLayer::trim(int n) {
  const int removed = std::clamp(n, 0, offset_);
  offset_ -= removed;
  pages_.resize(size_t((offset_ + kKvPage - 1) / kKvPage));
  return removed;
}

const uint16_t* KvCacheLayer::keys(int page, int head) const {
  return static_cast<const uint16_t*>(pages_[size_t(page)]->buffer.data()) +
         size_t(head) * size_t(kKvPage) * size_t(headDim_);
}

const uint16_t* KvCacheLayer::values(int page, int head) const {
  return keys(page, head) + size_t(kvHeads_) * size_t(kKvPage) * size_t(headDim_);
}

void KvCacheLayer::ensureWritable(int page) {
  const size_t bytes = 2 * size_t(kvHeads_) * size_t(kKvPage) * size_t(headDim_) * sizeof(uint16_t);
  if (page == int(pages_.size())) {
    auto fresh = std::make_shared<Page>();
    fresh->buffer = pool_->acquire(bytes);
    pages_.push_back(std::move(fresh));
    return;
  }
  auto& current = pages_[size_t(page)];
  if (current.use_count() == 1) {
    // A copy on another thread may just have let go of this page: its reads must be
    // complete before this cache writes into it.
    std::atomic_thread_fence(std::memory_order_acquire);
    return;
  }
  auto clone = std::make_shared<Page>();
  clone->buffer = pool_->acquire(bytes);
  std::memcpy(clone->buffer.data(), current->buffer.data(), bytes);
  current = std::move(clone);
}

void KvCacheLayer::reserve(int n) {
  if (n <= 0) return;
  for (int page = offset_ / kKvPage; page <= (offset_ + n - 1) / kKvPage; ++page) ensureWritable(page);
}

void KvCacheLayer::write(int position, int head, const float* key, const float* value, ToF16Fn toF16) {
  auto* base = static_cast<uint16_t*>(pages_[size_t(position / kKvPage)]->buffer.data());
  const size_t at = (size_t(head) * size_t(kKvPage) + size_t(position % kKvPage)) * size_t(headDim_);
  toF16(key, base + at, headDim_);
  toF16(value, base + size_t(kvHeads_) * size_t(kKvPage) * size_t(headDim_) + at, headDim_);
}

void KvCacheLayer::append(const float* keys, const float* values, int n, ToF16Fn toF16) {
  reserve(n);
  const size_t stride = size_t(kvHeads_) * size_t(headDim_);
  for (int i = 0; i < n; ++i)
    for (int h = 0; h < kvHeads_; ++h)
      write(offset_ + i, h, keys + size_t(i) * stride + size_t(h) * size_t(headDim_),
            values + size_t(i) * stride + size_t(h) * size_t(headDim_), toF16);
  commit(n);
}

int KvCache::trim(int n) {
  int removed = 0;
  for (size_t i = 0; i < layers.size(); ++i) {
    const int r = layers[i].trim(n);
    if (i == 0) removed = r;
  }
  return removed;
}

}  // namespace parlix::inference
