// FrameCodec: encoding frames and reading them back with every length checked.
#include "Platform/IPC/FrameCodec.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace parlix::platform {
namespace {

constexpr std::size_t kMinimumBody = 1 + 1 + 8;  // kind, handle count, id

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

  template <class T>
  void integer(T value) {
    using U = std::make_unsigned_t<T>;
    auto u = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      out_.push_back(static_cast<std::uint8_t>(u & 0xFF));
      if constexpr (sizeof(T) > 1) u >>= 8;
    }
  }
  void raw(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + size);
  }
  void text(std::string_view s) {
    integer<std::uint32_t>(static_cast<std::uint32_t>(s.size()));
    raw(s.data(), s.size());
  }

 private:
  std::vector<std::uint8_t>& out_;
};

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
    std::make_unsigned_t<T> u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      u |= static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(data_[pos_ + i]) << (8 * i));
    }
    pos_ += sizeof(T);
    return static_cast<T>(u);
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

void writeValue(Writer& w, const Value& value) {
  w.integer<std::uint8_t>(static_cast<std::uint8_t>(value.index()));
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, Endpoint>) {
        } else if constexpr (std::is_same_v<T, bool>) {
          w.integer<std::uint8_t>(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
          w.integer<T>(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.text(v);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          w.integer<std::uint32_t>(static_cast<std::uint32_t>(v.size()));
          w.raw(v.data(), v.size());
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          w.integer<std::uint32_t>(static_cast<std::uint32_t>(v.size()));
          for (const auto& s : v) w.text(s);
        }
      },
      value);
}

std::size_t payloadEstimate(const Value& value) {
  if (const auto* b = std::get_if<Bytes>(&value)) return b->size() + 5;
  if (const auto* s = std::get_if<std::string>(&value)) return s->size() + 5;
  if (const auto* a = std::get_if<std::vector<std::string>>(&value)) {
    std::size_t n = 5;
    for (const auto& s : *a) n += s.size() + 4;
    return n;
  }
  return 9;
}

std::vector<Value> readValues(Cursor& c, std::vector<UniqueFd>& handles, std::size_t& nextHandle) {
  const auto count = c.integer<std::uint16_t>();
  std::vector<Value> values;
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
  return values;
}

}  // namespace

EncodedFrame encodeFrame(const Frame& frame, std::size_t maxBodyBytes) {
  EncodedFrame out;
  for (const auto& v : frame.values) {
    if (const auto* e = std::get_if<Endpoint>(&v)) {
      if (!e->isValid()) throw std::invalid_argument("endpoint without a handle");
      out.handles.push_back(*e);
    }
  }
  if (out.handles.size() > kMaxHandlesPerFrame) throw std::invalid_argument("too many endpoints in one message");

  std::size_t estimate = kFrameLengthBytes + kMinimumBody + 3 + frame.method.size();
  for (const auto& v : frame.values) estimate += payloadEstimate(v);
  out.bytes.reserve(estimate);

  Writer w(out.bytes);
  w.integer<std::uint32_t>(0);  // patched below
  w.integer<std::uint8_t>(static_cast<std::uint8_t>(frame.kind));
  w.integer<std::uint8_t>(static_cast<std::uint8_t>(out.handles.size()));
  w.integer<std::uint64_t>(frame.id);
  switch (frame.kind) {
    case FrameKind::call:
    case FrameKind::oneWay:
      if (frame.method.size() > 255) throw std::invalid_argument("method name longer than 255 bytes");
      w.integer<std::uint8_t>(static_cast<std::uint8_t>(frame.method.size()));
      w.raw(frame.method.data(), frame.method.size());
      [[fallthrough]];
    case FrameKind::reply:
      if (frame.values.size() > std::numeric_limits<std::uint16_t>::max()) {
        throw std::invalid_argument("too many values in one message");
      }
      w.integer<std::uint16_t>(static_cast<std::uint16_t>(frame.values.size()));
      for (const auto& v : frame.values) writeValue(w, v);
      break;
    case FrameKind::error:
      w.text(frame.error.domain);
      w.integer<std::int64_t>(frame.error.code);
      w.text(frame.error.description);
      w.text(frame.error.failureReason);
      w.text(frame.error.recoverySuggestion);
      break;
  }
  const std::size_t body = out.bytes.size() - kFrameLengthBytes;
  if (body > maxBodyBytes) throw IpcFailure(IpcError::messageTooLarge(body, maxBodyBytes));
  const auto length = static_cast<std::uint32_t>(body);
  for (std::size_t i = 0; i < 4; ++i) out.bytes[i] = static_cast<std::uint8_t>((length >> (8 * i)) & 0xFF);
  return out;
}

Frame decodeFrameBody(std::span<const std::uint8_t> body, std::deque<UniqueFd>& queue) {
  if (body.size() < kMinimumBody) throw FrameError("frame of " + std::to_string(body.size()) + " bytes is too short");
  Cursor c(body);
  Frame frame;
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
      frame.method.assign(reinterpret_cast<const char*>(name.data()), name.size());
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
      frame.values = readValues(c, handles, used);
    }
    if (c.remaining() != 0) throw Malformed(std::to_string(c.remaining()) + " bytes after the last value");
    if (used != handles.size()) throw Malformed("handles without an endpoint value");
  } catch (const Malformed& m) {
    frame.values.clear();
    frame.error = {};
    frame.malformed = m.what();
  }
  return frame;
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

void FrameReader::commit(std::size_t count) { end_ += std::min(count, buffer_.size() - end_); }

void FrameReader::addHandle(UniqueFd handle) { handles_.push_back(std::move(handle)); }

std::optional<Frame> FrameReader::next() {
  const std::size_t available = end_ - begin_;
  if (available < kFrameLengthBytes) return std::nullopt;
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(buffer_[begin_ + i]) << (8 * i);
  if (length > maxBodyBytes_) {
    throw FrameError("frame of " + std::to_string(length) + " bytes exceeds the limit of " +
                     std::to_string(maxBodyBytes_) + " bytes");
  }
  if (available < kFrameLengthBytes + length) return std::nullopt;
  std::span<const std::uint8_t> body(buffer_.data() + begin_ + kFrameLengthBytes, length);
  begin_ += kFrameLengthBytes + length;
  Frame frame = decodeFrameBody(body, handles_);
  if (begin_ == end_) begin_ = end_ = 0;
  return frame;
}

}  // namespace parlix::platform
