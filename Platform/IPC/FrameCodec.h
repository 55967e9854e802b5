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

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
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

// A frame as a connection receives it: a Frame whose method name still lies in the
// reader's buffer (valid until the reader is next written to or asked for a frame).
struct ReceivedFrame {
  FrameKind kind = FrameKind::call;
  std::uint64_t id = 0;
  std::string_view method;
  std::vector<Value> values;
  IpcError error;
  std::string malformed;

  Frame toFrame() &&;
};

inline constexpr std::size_t kFrameLengthBytes = 4;
inline constexpr std::size_t kFrameIdOffset = kFrameLengthBytes + 2;  // after kind and handle count
inline constexpr std::size_t kDefaultMaxFrameBytes = 16u << 20;  // 16 MiB of body
inline constexpr std::size_t kMaxHandlesPerFrame = 8;

// A frame ready to send: its bytes (length prefix included) and the endpoints whose
// handles travel with its first byte. The endpoints keep their handles open until sent.
struct EncodedFrame {
  std::vector<std::uint8_t> bytes;
  std::vector<Endpoint> handles;
};

// Lays out one frame for a single gathering write without copying its large payloads:
// the frame's own bytes (header, small values, lengths) are kept here, bytes and strings
// of kExternalPayloadBytes or more are referred to where they lie in the values encoded.
// Those values must stay alive and unchanged until the frame is written or copied.
// Reusable: each encode replaces the previous frame and keeps the memory. One thread.
class FrameEncoder {
 public:
  static constexpr std::size_t kExternalPayloadBytes = 512;

  // A call, one-way or reply frame. Throws IpcFailure(messageTooLarge) when the body
  // exceeds `maxBodyBytes`, std::invalid_argument for a method name over 255 bytes, more
  // than 65535 values, more than kMaxHandlesPerFrame endpoints or an invalid endpoint.
  void encode(FrameKind kind, std::uint64_t id, std::string_view method, std::span<const Value> values,
              std::size_t maxBodyBytes);
  // An error frame. Throws IpcFailure(messageTooLarge).
  void encodeError(std::uint64_t id, const IpcError& error, std::size_t maxBodyBytes);

  // Sets the frame's id after encoding.
  void setId(std::uint64_t id);

  // The frame's size, length prefix included.
  std::size_t size() const { return size_; }
  // The endpoints whose handles travel with the frame's first byte.
  const std::vector<Endpoint>& handles() const { return handles_; }
  // The frame's bytes from `offset` on as at most `max` buffers; returns how many.
  std::size_t gather(std::size_t offset, iovec* out, std::size_t max) const;
  // Appends the frame's bytes from `offset` on.
  void appendTo(std::vector<std::uint8_t>& out, std::size_t offset = 0) const;

 private:
  struct Piece {
    const std::uint8_t* external;  // null: `size` bytes of own_ from `offset`
    std::size_t offset;
    std::size_t size;
  };
  void begin(FrameKind kind, std::uint64_t id, std::size_t handleCount);
  void finish(std::size_t maxBodyBytes);
  void writeValue(const Value& value);
  template <class T>
  void integer(T value);
  void raw(const void* data, std::size_t size);
  void text(std::string_view text);
  void payload(const void* data, std::size_t size);
  const std::uint8_t* pieceData(const Piece& piece) const;
  std::uint8_t* room(std::size_t size);

  static constexpr std::size_t kRetainedBytes = 1u << 20;
  std::vector<std::uint8_t> own_;  // its first ownSize_ bytes are in use
  std::size_t ownSize_ = 0;
  std::vector<Piece> pieces_;
  std::size_t ownStart_ = 0;  // where the own piece being written began
  std::size_t size_ = 0;
  std::vector<Endpoint> handles_;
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
  // The same without copying the method name (it stays valid until the next call of
  // writable() or receive()), decoded into `frame` whose memory is reused. False until
  // a whole frame has arrived.
  bool receive(ReceivedFrame& frame);

  std::size_t bufferedBytes() const { return end_ - begin_; }
  std::size_t pendingHandles() const { return handles_.size(); }
  // Memory held for incoming bytes.
  std::size_t capacity() const { return buffer_.capacity(); }
  // Gives the buffer back when nothing is buffered, so one large message does not pin
  // its size for the life of the connection.
  void releaseMemory();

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
// The same into `frame` (its memory reused), the method name left in `body`.
void receiveFrameBody(std::span<const std::uint8_t> body, std::deque<UniqueFd>& handles, ReceivedFrame& frame);

}  // namespace parlix::platform
