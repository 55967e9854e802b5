// LineSplitter: cuts a byte stream that arrives in arbitrary pieces into lines, for
// server-sent events and newline-delimited JSON.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace parlix::platform {

// A value owned by one reader; not thread-safe. Lines come without their terminator: a
// line feed, or a carriage return and a line feed.
class LineSplitter {
 public:
  void append(std::string_view bytes) { buffer_.append(bytes); }

  // The next complete line, or nullopt until its line feed has arrived.
  std::optional<std::string> nextLine() {
    const auto end = buffer_.find('\n', start_);
    if (end == std::string::npos) {
      compact();
      return std::nullopt;
    }
    std::size_t length = end - start_;
    if (length > 0 && buffer_[end - 1] == '\r') --length;
    std::string line = buffer_.substr(start_, length);
    start_ = end + 1;
    return line;
  }

  // What is left after the last line feed (the stream's unterminated last line); clears it.
  std::string takeRemainder() {
    std::string rest = buffer_.substr(start_);
    if (!rest.empty() && rest.back() == '\r') rest.pop_back();
    buffer_.clear();
    start_ = 0;
    return rest;
  }

  // Bytes received but not yet handed out as lines.
  std::size_t pendingBytes() const { return buffer_.size() - start_; }

 private:
  void compact() {
    if (start_ == 0) return;
    buffer_.erase(0, start_);
    start_ = 0;
  }

  std::string buffer_;
  std::size_t start_ = 0;
};

}  // namespace parlix::platform
