// One fuzz input through the frame reader: used by the libFuzzer target and by the
// corpus replay test.
//
// Input: byte 0 = how many handles arrive with the bytes (0-3), byte 1 = the size of the
// pieces the bytes arrive in (1-256), the rest = the byte stream. Every frame that
// decodes cleanly is encoded again and must decode to the same frame.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <span>

#include "Platform/IPC/FrameCodec.h"

namespace parlix::platform::test {

inline bool sameFrame(const Frame& a, const Frame& b) {
  if (a.kind != b.kind || a.id != b.id || a.method != b.method || a.error != b.error) return false;
  if (a.values.size() != b.values.size()) return false;
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    if (a.values[i].index() != b.values[i].index()) return false;
    if (!std::holds_alternative<Endpoint>(a.values[i]) && a.values[i] != b.values[i]) return false;
  }
  return true;
}

inline void checkReencodes(const Frame& frame) {
  if (!frame.malformed.empty()) return;
  EncodedFrame encoded = encodeFrame(frame, kDefaultMaxFrameBytes);
  std::deque<UniqueFd> handles;
  for (const auto& e : encoded.handles) handles.emplace_back(::fcntl(e.doorDescriptor(), F_DUPFD_CLOEXEC, 0));
  const Frame again = decodeFrameBody(std::span(encoded.bytes).subspan(kFrameLengthBytes), handles);
  if (!sameFrame(frame, again) || !again.malformed.empty()) std::abort();
}

inline int fuzzFrameDecoder(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t handleCount = data[0] % 4;
  const std::size_t piece = static_cast<std::size_t>(data[1]) + 1;
  std::span<const std::uint8_t> stream(data + 2, size - 2);

  FrameReader reader(1 << 16);
  for (std::size_t i = 0; i < handleCount; ++i) reader.addHandle(UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
  try {
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      const std::size_t n = std::min(piece, stream.size() - at);
      auto space = reader.writable(n);
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), n, space.begin());
      reader.commit(n);
      while (auto frame = reader.next()) checkReencodes(*frame);
    }
  } catch (const FrameError&) {
  }

  // The same bytes as one frame body.
  std::deque<UniqueFd> handles;
  for (std::size_t i = 0; i < handleCount; ++i) handles.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  try {
    checkReencodes(decodeFrameBody(stream, handles));
  } catch (const FrameError&) {
  }
  return 0;
}

}  // namespace parlix::platform::test
