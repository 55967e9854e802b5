// Key-value caches of attention layers: append, trim, cheap copies for prefix snapshots.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Inference/Core/BufferPool.h"
#include "Inference/Core/Kernels.h"

namespace parlix::inference {

// Positions per page. Small enough that a copy which appends clones little, large
// enough that attention works on long runs.
constexpr int kKvPage = 64;

// The keys and values of one attention layer for the positions seen so far, stored as
// f16 in pages of kKvPage positions ([kvHeads][kKvPage][headDim] keys, then values).
// Copies share pages; a page is cloned before a copy writes into a shared one, so a
// copy never changes the cache it came from (a prefix snapshot stays intact). Not
// thread-safe: one owner at a time; copies may be used on different threads.
class KvCacheLayer {
 public:
  KvCacheLayer(int kvHeads, int headDim, BufferPool& pool = BufferPool::shared());

  int offset() const { return offset_; }
  int kvHeads() const { return kvHeads_; }
  int headDim() const { return headDim_; }
  bool isTrimmable() const { return true; }
  // Removes the last min(n, offset) positions and returns how many were removed.
  int trim(int n);
  KvCacheLayer copy() const { return *this; }

  // Appends n positions; keys and values hold n × kvHeads × headDim floats. Allocates
  // only when a page fills up or a shared page must be cloned.
  void append(const float* keys, const float* values, int n, ToF16Fn toF16);

  // Appending in three steps, for a decode step whose heads are written by different
  // threads: reserve makes positions [offset, offset + n) writable (allocating as append
  // does); write stores one head of one reserved position (threads may write different
  // heads or positions at once); commit then counts the n positions in.
  void reserve(int n);
  void write(int position, int head, const float* key, const float* value, ToF16Fn toF16);
  void commit(int n) { offset_ += n; }

  int pageCount() const { return int(pages_.size()); }
  const uint16_t* keys(int page, int head) const;
  const uint16_t* values(int page, int head) const;

 private:
  struct Page {
    Buffer buffer;
  };
  void ensureWritable(int page);

  BufferPool* pool_;
  int kvHeads_, headDim_;
  int offset_ = 0;
  std::vector<std::shared_ptr<Page>> pages_;
};

// One cache layer per model layer.
struct KvCache {
  std::vector<KvCacheLayer> layers;

  int offset() const { return layers.empty() ? 0 : layers.front().offset(); }
  // Trims every layer; returns the positions removed from the first.
  int trim(int n);
  KvCache copy() const { return *this; }
};

}  // namespace parlix::inference
