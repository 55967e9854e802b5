// PcmBytes: shared ownership of a vector or a mapping.
#include "Platform/Audio/PcmBytes.h"

#include <sys/mman.h>

namespace parlix::platform {

PcmBytes::PcmBytes(std::vector<uint8_t> bytes) {
  auto held = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  data_ = held->data();
  size_ = held->size();
  owner_ = std::move(held);
}

PcmBytes PcmBytes::adoptMapping(void* address, std::size_t length) {
  PcmBytes bytes;
  bytes.owner_ =
      std::shared_ptr<const void>(address, [length](const void* a) { ::munmap(const_cast<void*>(a), length); });
  bytes.data_ = static_cast<const uint8_t*>(address);
  bytes.size_ = length;
  return bytes;
}

}  // namespace parlix::platform
