// Read-only audio bytes that are either a private mapping of a file or held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace parlix::platform {

// Copies share the bytes; the last copy releases them (unmapping a mapping). Any thread.
class PcmBytes {
 public:
  PcmBytes() = default;
  explicit PcmBytes(std::vector<uint8_t> bytes);
  // Takes over a mapping made with mmap(); unmapped when the last copy goes.
  static PcmBytes adoptMapping(void* address, std::size_t length);

  std::span<const uint8_t> span() const { return {data_, size_}; }
  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::vector<uint8_t> toVector() const { return {data_, data_ + size_}; }

 private:
  std::shared_ptr<const void> owner_;
  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace parlix::platform
