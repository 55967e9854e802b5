// Accessibility of other applications: their focused element, tree, text, selection,
// caret and editing, as the desktop's accessibility bus offers them.
//
// Everything an implementation asks of another application runs on one thread of its
// own, the accessibility thread: callers post work there and await it (post()), and the
// methods below are called only from that work. A hung application therefore never
// blocks the caller's thread, and every request is bounded by the request time-out.
//
// Text offsets and lengths are UTF-16 code units whatever the toolkit of the target
// counts in; the implementation converts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Desktop/Geometry.h"

namespace parlix::platform {

// A node of some application's accessibility tree. Copies share the node. Two elements
// are equal when they name the same object of the same application. Holding, copying,
// comparing and hashing: any thread; asking the node anything: the accessibility thread.
class AccessibleElement {
 public:
  // What an implementation keeps for one node; `identity` names the object uniquely
  // (for the bus: its connection name and object path).
  struct Node {
    virtual ~Node() = default;
    virtual const std::string& identity() const = 0;
  };

  AccessibleElement() = default;
  explicit AccessibleElement(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  explicit operator bool() const { return node_ != nullptr; }
  const Node* node() const { return node_.get(); }
  const std::string& identity() const;
  std::size_t hash() const { return std::hash<std::string>()(identity()); }

  friend bool operator==(const AccessibleElement& a, const AccessibleElement& b) { return a.identity() == b.identity(); }

 private:
  std::shared_ptr<const Node> node_;
};

struct AccessibleElementHash {
  std::size_t operator()(const AccessibleElement& e) const { return e.hash(); }
};

// The states the readers look at.
struct AccessibleStates {
  bool focused = false;
  bool focusable = false;
  bool editable = false;
  bool multiLine = false;
  bool singleLine = false;
  bool active = false;     // the active window (or an application with one)
  bool showing = false;
  bool visible = false;
  bool enabled = false;
  bool operator==(const AccessibleStates&) const = default;
};

// A range of text in UTF-16 units.
struct TextRange {
  int64_t location = 0;
  int64_t length = 0;
  bool operator==(const TextRange&) const = default;
};

// Lives on its accessibility thread (see above). post(), isCurrent() and
// passwordFieldFocused(): any thread; every other method: the accessibility thread.
class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Runs `work` on the accessibility thread, after work posted before it.
  virtual void post(std::function<void()> work) = 0;
  virtual bool isCurrent() const = 0;
  // Whether the accessibility bus could be reached at all.
  virtual bool isAvailable() = 0;
  // Whether the element with the keyboard focus is a password field, as last seen by
  // the focus tracking: the text being typed is secret and must not be read.
  virtual bool passwordFieldFocused() const = 0;

  // Time-out of each request made from now on; the least a hung application can cost.
  virtual void setRequestTimeout(std::chrono::milliseconds limit) = 0;

  // The element with the keyboard focus on the whole desktop, or of one process.
  virtual std::optional<AccessibleElement> focusedElement() = 0;
  virtual std::optional<AccessibleElement> focusedElement(int32_t pid) = 0;
  // The application node of a process, and its active (else first) window.
  virtual std::optional<AccessibleElement> application(int32_t pid) = 0;
  virtual std::optional<AccessibleElement> focusedWindow(int32_t pid) = 0;

  virtual std::optional<int32_t> processId(const AccessibleElement& e) = 0;
  // The bus's role name ("text", "entry", "password text", "document web", ...).
  virtual std::optional<std::string> roleName(const AccessibleElement& e) = 0;
  virtual std::optional<AccessibleStates> states(const AccessibleElement& e) = 0;
  virtual std::optional<std::string> name(const AccessibleElement& e) = 0;
  // The element's own identifier (accessible id, else the "id" object attribute).
  virtual std::optional<std::string> identifier(const AccessibleElement& e) = 0;
  // Object attributes ("class", "tag", "id", "text-indent", ...).
  virtual std::map<std::string, std::string> attributes(const AccessibleElement& e) = 0;
  // The toolkit of the element's application ("Qt", "gtk", "Gecko", "Chromium", ...).
  virtual std::optional<std::string> toolkitName(const AccessibleElement& e) = 0;
  // At most `maxCount` children, in order.
  virtual std::vector<AccessibleElement> children(const AccessibleElement& e, std::size_t maxCount) = 0;
  virtual std::optional<AccessibleElement> parent(const AccessibleElement& e) = 0;
  // The element's frame on the screen, top-left origin.
  virtual std::optional<Rect> frame(const AccessibleElement& e) = 0;

  // Text. nullopt: the element has no text or the request failed.
  virtual std::optional<std::string> text(const AccessibleElement& e) = 0;
  virtual std::optional<int64_t> characterCount(const AccessibleElement& e) = 0;
  virtual std::optional<int64_t> caretOffset(const AccessibleElement& e) = 0;
  // The first selection; absent when there is none.
  virtual std::optional<TextRange> selection(const AccessibleElement& e) = 0;
  virtual bool setCaretOffset(const AccessibleElement& e, int64_t offset) = 0;
  // A range of length 0 places the caret there and removes every selection.
  virtual bool setSelection(const AccessibleElement& e, TextRange range) = 0;
  // The text attributes in force at `offset` ("family-name", "size", "weight", ...).
  virtual std::map<std::string, std::string> textAttributes(const AccessibleElement& e, int64_t offset) = 0;
  // The screen rectangle of the character at `offset` (top-left origin).
  virtual std::optional<Rect> characterExtents(const AccessibleElement& e, int64_t offset) = 0;

  // Editing: whether the element's text can be changed, and the changes.
  virtual bool isEditable(const AccessibleElement& e) = 0;
  virtual bool setTextContents(const AccessibleElement& e, std::string_view text) = 0;
  virtual bool insertText(const AccessibleElement& e, int64_t offset, std::string_view text) = 0;
  virtual bool deleteText(const AccessibleElement& e, int64_t start, int64_t end) = 0;
  // Pastes the clipboard into the element at `offset`.
  virtual bool pasteText(const AccessibleElement& e, int64_t offset) = 0;

  // Moves the keyboard focus to the element.
  virtual bool grabFocus(const AccessibleElement& e) = 0;
};

}  // namespace parlix::platform
