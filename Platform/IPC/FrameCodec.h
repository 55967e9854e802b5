// The wire format of messages: length-prefixed binary frames, and the incremental reader
// that cuts a received byte stream back into frames.
//
// Frame (integers little-endian):
//   u32 body length (at most the frame limit)
//   u8  kind: 1 call, 2 one-way, 3 reply, 4 error
//   u8  number of handles passed with the frame (SCM_RIGHTS, attached to its first byte)
//   u64 call id (0 for one-way)
//   call, one-way: u8 method name length, name bytes, values
//   reply:         values
//   error:         str domain, i64 code, str description, str failure reason, str suggestion
// values: u16 count, then per value a u8 tag (ValueKind) and its payload: bool u8 0/1;
// int32 i32; int64 i64; string and bytes u32 length + raw bytes; array of strings u32
// count + strings; endpoint nothing (it takes the frame's next handle); null nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/IPC/IpcError.h"
#include "Platform/IPC/IpcValue.h"
#include "Platform/IPC/UniqueFd.h"

namespace parlix::platform {

enum class FrameKind : std::uint8_t { call = 1, oneWay = 2, reply = 3, error = 4 };

struct Frame {
  FrameKind kind = FrameKind::call;
  std::uint64_t id = 0;
  std::string method;         // call and one-way
  std::vector<Value> values;  // call, one-way and reply
  IpcError error;             // error
  // Set by the reader when the header was sound but the values were not: the frame is
  // answered or failed on its own and the stream goes on.
  std::string malformed;
};

inline constexpr std::size_t kFrameLengthBytes = 4;
inline constexpr std::size_t kDefaultMaxFrameBytes = 16u << 20;  // 16 MiB of body
inline constexpr std::size_t kMaxHandlesPerFrame = 8;

// A frame ready to send: its bytes (length prefix included) and the endpoints whose
// handles travel with its first byte. The endpoints keep their handles open until sent.
struct EncodedFrame {
  std::vector<std::uint8_t> bytes;
  std::vector<Endpoint> handles;
};

// Throws IpcFailure(messageTooLarge) when the body exceeds `maxBodyBytes`, and
// std::invalid_argument for more than kMaxHandlesPerFrame endpoints or an invalid endpoint.
EncodedFrame encodeFrame(const Frame& frame, std::size_t maxBodyBytes = kDefaultMaxFrameBytes);

// A stream that cannot be read on: an unknown kind, a cut header, a length over the
// limit, handles that did not arrive. The connection ends.
class FrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Cuts a byte stream into frames. One reader per connection, used by one thread.
class FrameReader {
 public:
  explicit FrameReader(std::size_t maxBodyBytes = kDefaultMaxFrameBytes);

  // Room for at least `minimum` more bytes; fill it, then commit what was written.
  std::span<std::uint8_t> writable(std::size_t minimum);
  void commit(std::size_t count);
  // Handles received with the bytes, in arrival order.
  void addHandle(UniqueFd handle);

  // The next complete frame, or nullopt until more bytes arrive. Throws FrameError.
  std::optional<Frame> next();

  std::size_t bufferedBytes() const { return end_ - begin_; }
  std::size_t pendingHandles() const { return handles_.size(); }

 private:
  std::size_t maxBodyBytes_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::deque<UniqueFd> handles_;
};

// Decodes one frame body (without its length prefix); endpoint values take their
// handles from `handles` (exactly as many as the header names). Throws FrameError.
Frame decodeFrameBody(std::span<const std::uint8_t> body, std::deque<UniqueFd>& handles);

}  // namespace parlix::platform
