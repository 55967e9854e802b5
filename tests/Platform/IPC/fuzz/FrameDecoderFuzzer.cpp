// libFuzzer entry for the frame decoder.
#include "tests/Platform/IPC/fuzz/FrameFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return parlix::platform::test::fuzzFrameDecoder(data, size);
}
