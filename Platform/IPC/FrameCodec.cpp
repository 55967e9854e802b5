// FrameCodec: encoding frames and reading them back with every length checked.
#include "Platform/IPC/FrameCodec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

namespace parlix::platform {
namespace {

constexpr std::size_t kMinimumBody = 1 + 1 + 8;  // kind, handle count, id

// Integers travel little-endian.
template <class U>
U littleEndian(U value) {
  if constexpr (std::endian::native == std::endian::little || sizeof(U) == 1) {
    return value;
  } else {
    U swapped = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) {
      swapped = static_cast<U>((swapped << 8) | (value & 0xFF));
      value = static_cast<U>(value >> 8);
    }
    return swapped;
  }
}

// A value-level problem: the frame is malformed but the stream stays readable.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> data) : data_(data) {}
  std::size_t remaining() const { return data_.size() - pos_; }

  template <class T>
  T integer() {
    need(sizeof(T));
    std::make_unsigned_t<T> u;
    std::memcpy(&u, data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return static_cast<T>(littleEndian(u));
  }
  std::span<const std::uint8_t> take(std::size_t n) {
    need(n);
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  std::string text() {
    const auto n = integer<std::uint32_t>();
    auto s = take(n);
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
  }

 private:
  void need(std::size_t n) const {
    if (remaining() < n) throw Malformed("truncated value");
  }
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

void readValues(Cursor& c, std::vector<UniqueFd>& handles, std::size_t& nextHandle, std::vector<Value>& values) {
  const auto count = c.integer<std::uint16_t>();
  values.reserve(std::min<std::size_t>(count, c.remaining()));
  for (std::size_t i = 0; i < count; ++i) {
    const auto tag = c.integer<std::uint8_t>();
    switch (static_cast<ValueKind>(tag)) {
      case ValueKind::null: values.emplace_back(std::monostate{}); break;
      case ValueKind::boolean: {
        const auto b = c.integer<std::uint8_t>();
        if (b > 1) throw Malformed("boolean value " + std::to_string(b));
        values.emplace_back(b == 1);
        break;
      }
      case ValueKind::int32: values.emplace_back(c.integer<std::int32_t>()); break;
      case ValueKind::int64: values.emplace_back(c.integer<std::int64_t>()); break;
      case ValueKind::string: values.emplace_back(c.text()); break;
      case ValueKind::bytes: {
        const auto n = c.integer<std::uint32_t>();
        auto s = c.take(n);
        values.emplace_back(Bytes(s.begin(), s.end()));
        break;
      }
      case ValueKind::stringArray: {
        const auto n = c.integer<std::uint32_t>();
        // Every element needs at least its length: a count beyond that is a lie.
        if (n > c.remaining() / 4) throw Malformed("array of " + std::to_string(n) + " strings does not fit");
        std::vector<std::string> list;
        list.reserve(n);
        for (std::uint32_t k = 0; k < n; ++k) list.push_back(c.text());
        values.emplace_back(std::move(list));
        break;
      }
      case ValueKind::endpoint:
        if (nextHandle >= handles.size()) throw Malformed("endpoint without a handle");
        values.emplace_back(Endpoint(std::move(handles[nextHandle++])));
        break;
      default: throw Malformed("unknown value tag " + std::to_string(tag));
    }
  }
}

}  // namespace

[[gnu::always_inline]] inline std::uint8_t* FrameEncoder::room(std::size_t size) {
  if (own_.size() - ownSize_ < size) own_.resize(std::max(2 * own_.size(), ownSize_ + size + 256));
  std::uint8_t* at = own_.data() + ownSize_;
  ownSize_ += size;
  return at;
}

template <class T>
[[gnu::always_inline]] inline void FrameEncoder::integer(T value) {
  const auto u = littleEndian(static_cast<std::make_unsigned_t<T>>(value));
  std::memcpy(room(sizeof(T)), &u, sizeof(T));
}

void FrameEncoder::raw(const void* data, std::size_t size) {
  if (size > 0) std::memcpy(room(size), data, size);
}

void FrameEncoder::text(std::string_view s) {
  integer<std::uint32_t>(static_cast<std::uint32_t>(s.size()));
  payload(s.data(), s.size());
}

void FrameEncoder::payload(const void* data, std::size_t size) {
  if (size < kExternalPayloadBytes) {
    raw(data, size);
    return;
  }
  if (ownSize_ > ownStart_) pieces_.push_back({nullptr, ownStart_, ownSize_ - ownStart_});
  pieces_.push_back({static_cast<const std::uint8_t*>(data), 0, size});
  ownStart_ = ownSize_;
}

void FrameEncoder::writeValue(const Value& value) {
  integer<std::uint8_t>(static_cast<std::uint8_t>(value.index()));
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, Endpoint>) {
        } else if constexpr (std::is_same_v<T, bool>) {
          integer<std::uint8_t>(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
          integer<T>(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          text(v);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          integer<std::uint32_t>(static_cast<std::uint32_t>(v.size()));
          payload(v.data(), v.size());
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          integer<std::uint32_t>(static_cast<std::uint32_t>(v.size()));
          for (const auto& s : v) text(s);
        }
      },
      value);
}

void FrameEncoder::begin(FrameKind kind, std::uint64_t id, std::size_t handleCount) {
  // Memory a huge frame needed is not kept for the small ones that follow.
  if (own_.size() > kRetainedBytes) own_ = {};
  ownSize_ = 0;
  pieces_.clear();
  ownStart_ = 0;
  size_ = 0;
  integer<std::uint32_t>(0);  // set by finish()
  integer<std::uint8_t>(static_cast<std::uint8_t>(kind));
  integer<std::uint8_t>(static_cast<std::uint8_t>(handleCount));
  integer<std::uint64_t>(id);
}

void FrameEncoder::finish(std::size_t maxBodyBytes) {
  if (ownSize_ > ownStart_) pieces_.push_back({nullptr, ownStart_, ownSize_ - ownStart_});
  ownStart_ = ownSize_;
  std::size_t total = 0;
  for (const auto& p : pieces_) total += p.size;
  const std::size_t body = total - kFrameLengthBytes;
  if (body > maxBodyBytes) throw IpcFailure(IpcError::messageTooLarge(body, maxBodyBytes));
  size_ = total;
  const auto length = littleEndian(static_cast<std::uint32_t>(body));
  std::memcpy(own_.data(), &length, sizeof length);
}

void FrameEncoder::encode(FrameKind kind, std::uint64_t id, std::string_view method, std::span<const Value> values,
                          std::size_t maxBodyBytes) {
  size_ = 0;
  handles_.clear();
  for (const auto& v : values) {
    if (const auto* e = std::get_if<Endpoint>(&v)) {
      if (!e->isValid()) throw std::invalid_argument("endpoint without a handle");
      if (handles_.size() == kMaxHandlesPerFrame) throw std::invalid_argument("too many endpoints in one message");
      handles_.push_back(*e);
    }
  }
  if (values.size() > std::numeric_limits<std::uint16_t>::max()) {
    throw std::invalid_argument("too many values in one message");
  }
  begin(kind, id, handles_.size());
  if (kind == FrameKind::call || kind == FrameKind::oneWay) {
    if (method.size() > 255) throw std::invalid_argument("method name longer than 255 bytes");
    integer<std::uint8_t>(static_cast<std::uint8_t>(method.size()));
    raw(method.data(), method.size());
  }
  integer<std::uint16_t>(static_cast<std::uint16_t>(values.size()));
  for (const auto& v : values) writeValue(v);
  finish(maxBodyBytes);
}

void FrameEncoder::encodeError(std::uint64_t id, const IpcError& error, std::size_t maxBodyBytes) {
  size_ = 0;
  handles_.clear();
  begin(FrameKind::error, id, 0);
  text(error.domain);
  integer<std::int64_t>(error.code);
  text(error.description);
  text(error.failureReason);
  text(error.recoverySuggestion);
  finish(maxBodyBytes);
}

void FrameEncoder::setId(std::uint64_t id) {
  const auto wire = littleEndian(id);
  std::memcpy(own_.data() + kFrameIdOffset, &wire, sizeof wire);
}

const std::uint8_t* FrameEncoder::pieceData(const Piece& piece) const {
  return piece.external ? piece.external : own_.data() + piece.offset;
}

std::size_t FrameEncoder::gather(std::size_t offset, iovec* out, std::size_t max) const {
  std::size_t count = 0;
  for (const auto& p : pieces_) {
    if (count == max) break;
    if (offset >= p.size) {
      offset -= p.size;
      continue;
    }
    out[count++] = iovec{const_cast<std::uint8_t*>(pieceData(p)) + offset, p.size - offset};
    offset = 0;
  }
  return count;
}

void FrameEncoder::appendTo(std::vector<std::uint8_t>& out, std::size_t offset) const {
  out.reserve(out.size() + (size_ > offset ? size_ - offset : 0));
  for (const auto& p : pieces_) {
    if (offset >= p.size) {
      offset -= p.size;
      continue;
    }
    const std::uint8_t* data = pieceData(p);
    out.insert(out.end(), data + offset, data + p.size);
    offset = 0;
  }
}

EncodedFrame encodeFrame(const Frame& frame, std::size_t maxBodyBytes) {
  FrameEncoder encoder;
  if (frame.kind == FrameKind::error) {
    encoder.encodeError(frame.id, frame.error, maxBodyBytes);
  } else {
    encoder.encode(frame.kind, frame.id, frame.method, frame.values, maxBodyBytes);
  }
  EncodedFrame out;
  encoder.appendTo(out.bytes);
  out.handles = encoder.handles();
  return out;
}

Frame ReceivedFrame::toFrame() && {
  return Frame{kind, id, std::string(method), std::move(values), std::move(error), std::move(malformed)};
}

void receiveFrameBody(std::span<const std::uint8_t> body, std::deque<UniqueFd>& queue, ReceivedFrame& frame) {
  frame.id = 0;
  frame.method = {};
  frame.values.clear();
  frame.error.domain.clear();
  frame.error.code = 0;
  frame.error.description.clear();
  frame.error.failureReason.clear();
  frame.error.recoverySuggestion.clear();
  frame.malformed.clear();
  if (body.size() < kMinimumBody) throw FrameError("frame of " + std::to_string(body.size()) + " bytes is too short");
  Cursor c(body);
  const auto kind = c.integer<std::uint8_t>();
  if (kind < 1 || kind > 4) throw FrameError("unknown frame kind " + std::to_string(kind));
  frame.kind = static_cast<FrameKind>(kind);
  const auto handleCount = c.integer<std::uint8_t>();
  if (handleCount > kMaxHandlesPerFrame) throw FrameError("frame names " + std::to_string(handleCount) + " handles");
  if (queue.size() < handleCount) throw FrameError("handles of a frame did not arrive");
  std::vector<UniqueFd> handles;
  for (std::size_t i = 0; i < handleCount; ++i) {
    handles.push_back(std::move(queue.front()));
    queue.pop_front();
  }
  frame.id = c.integer<std::uint64_t>();

  if (frame.kind == FrameKind::call || frame.kind == FrameKind::oneWay) {
    try {
      const auto n = c.integer<std::uint8_t>();
      auto name = c.take(n);
      frame.method = std::string_view(reinterpret_cast<const char*>(name.data()), name.size());
    } catch (const Malformed&) {
      throw FrameError("truncated method name");
    }
  }

  try {
    std::size_t used = 0;
    if (frame.kind == FrameKind::error) {
      frame.error.domain = c.text();
      frame.error.code = c.integer<std::int64_t>();
      frame.error.description = c.text();
      frame.error.failureReason = c.text();
      frame.error.recoverySuggestion = c.text();
    } else {
      readValues(c, handles, used, frame.values);
    }
    if (c.remaining() != 0) throw Malformed(std::to_string(c.remaining()) + " bytes after the last value");
    if (used != handles.size()) throw Malformed("handles without an endpoint value");
  } catch (const Malformed& m) {
    frame.values.clear();
    frame.error = {};
    frame.malformed = m.what();
  }
}

Frame decodeFrameBody(std::span<const std::uint8_t> body, std::deque<UniqueFd>& queue) {
  ReceivedFrame frame;
  receiveFrameBody(body, queue, frame);
  return std::move(frame).toFrame();
}

FrameReader::FrameReader(std::size_t maxBodyBytes) : maxBodyBytes_(maxBodyBytes) {}

std::span<std::uint8_t> FrameReader::writable(std::size_t minimum) {
  if (buffer_.size() - end_ < minimum) {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buffer_.size() - end_ < minimum) buffer_.resize(end_ + minimum);
  }
  return {buffer_.data() + end_, buffer_.size() - end_};
}

void FrameReader::releaseMemory() {
  if (begin_ != end_) return;
  begin_ = end_ = 0;
  std::vector<std::uint8_t>().swap(buffer_);
}

void FrameReader::commit(std::size_t count) { end_ += std::min(count, buffer_.size() - end_); }

void FrameReader::addHandle(UniqueFd handle) { handles_.push_back(std::move(handle)); }

std::optional<Frame> FrameReader::next() {
  ReceivedFrame frame;
  if (!receive(frame)) return std::nullopt;
  return std::move(frame).toFrame();
}

bool FrameReader::receive(ReceivedFrame& frame) {
  const std::size_t available = end_ - begin_;
  if (available < kFrameLengthBytes) return false;
  std::uint32_t length;
  std::memcpy(&length, buffer_.data() + begin_, sizeof length);
  length = littleEndian(length);
  if (length > maxBodyBytes_) {
    throw FrameError("frame of " + std::to_string(length) + " bytes exceeds the limit of " +
                     std::to_string(maxBodyBytes_) + " bytes");
  }
  if (available < kFrameLengthBytes + length) return false;
  std::span<const std::uint8_t> body(buffer_.data() + begin_ + kFrameLengthBytes, length);
  begin_ += kFrameLengthBytes + length;
  // Emptied: the next bytes go to the front (the bytes of this frame stay where they are
  // until then).
  if (begin_ == end_) begin_ = end_ = 0;
  receiveFrameBody(body, handles_, frame);
  return true;
}

}  // namespace parlix::platform
