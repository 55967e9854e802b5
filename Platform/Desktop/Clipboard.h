// The desktop's clipboard (the X11 CLIPBOARD selection): what is on it, in every form
// its owner offers, and writing to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace parlix::platform {

// One form of the clipboard's content: a target ("UTF8_STRING", "text/html",
// "image/png") and the bytes its owner answers with, as property type and format say,
// so that the content can be served again exactly as it was read.
struct ClipboardEntry {
  ClipboardEntry() = default;
  ClipboardEntry(std::string target, std::string data, std::string type = {}, int format = 8)
      : target(std::move(target)), data(std::move(data)), type(std::move(type)), format(format) {}

  std::string target;
  std::string data;
  std::string type;  // the property type of the answer; empty: the target itself
  int format = 8;    // 8, 16 or 32 bits per item
  bool operator==(const ClipboardEntry&) const = default;
};

// Any thread; calls are serialised inside. The content lives only as long as its owner
// runs: what this process writes is served by it until somebody else takes the clipboard.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  virtual bool isAvailable() = 0;
  // Rises on every change of the clipboard's owner, this process's writes included.
  virtual int64_t changeCount() = 0;
  // Every form of the current content: empty when nobody owns the clipboard; nullopt
  // when the owner did not answer within `limit` (or offered more than can be kept).
  virtual std::optional<std::vector<ClipboardEntry>> read(std::chrono::milliseconds limit) = 0;
  // The content as UTF-8 text, when it has a text form.
  virtual std::optional<std::string> readText(std::chrono::milliseconds limit) = 0;
  // Takes the clipboard and serves `entries` from now on; the change count has already
  // risen when it returns. False when the X server refused the ownership.
  virtual bool write(std::vector<ClipboardEntry> entries) = 0;
  // Gives the clipboard up when this process owns it, leaving it empty.
  virtual bool clear() = 0;
  // Whether this process still owns the clipboard with what it wrote last.
  virtual bool ownsContent() = 0;
  // Requests for a form of this process's content answered so far (a paste fetches one).
  virtual int64_t servedRequests() = 0;
};

}  // namespace parlix::platform
