// FakeDesktop: a scripted desktop for unit tests of code above Platform/Desktop: other
// applications' fields (accessibility), the application in front (window system), a
// keyboard whose paste and typing land in the focused field, and a clipboard.
//
//   test::FakeDesktop desktop;
//   auto field = desktop.addField(/*pid=*/200, "text", "Hello world");
//   desktop.focus(field);                      // also brings pid 200 to the front
//   ... code under test pastes ...
//   EXPECT_EQ(field->text, "Hello dictated world");
//
// Work posted to the accessibility "thread" runs at once on the poster's thread, so a
// test driving one io_context stays single-threaded. Behaviours a test can script are
// the public fields of FakeField and FakeDesktop.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/Clipboard.h"
#include "Platform/Desktop/Keyboard.h"
#include "Platform/Desktop/TextOffsets.h"
#include "Platform/Desktop/WindowSystem.h"

namespace parlix::test {

using platform::TextOffsets;

// One element of another application. A field is editable text unless told otherwise.
struct FakeField final : platform::AccessibleElement::Node {
  std::string id;
  int32_t pid = 0;
  std::string role = "text";  // the bus's role name: "text", "entry", "password text", "document web", ...
  std::optional<std::string> text;  // nullopt: no text interface
  int64_t caret = 0;                 // UTF-16 units
  std::optional<platform::TextRange> selection;
  bool editable = true;
  bool multiLine = false;
  std::string name;
  std::optional<std::string> identifier;
  std::map<std::string, std::string> attributes;
  std::map<std::string, std::string> textAttributes;
  std::optional<platform::Rect> frame;
  std::vector<std::shared_ptr<FakeField>> children;
  std::weak_ptr<FakeField> parent;

  // Scripted behaviours.
  bool ignoresWrites = false;     // accepts a write and changes nothing
  bool refusesWrites = false;     // rejects every write through accessibility
  bool caretStuckAtZero = false;  // reports the caret at 0 whatever happens
  bool ignoresPaste = false;      // a paste keystroke does nothing
  std::optional<std::string> pasteOverride;  // the next paste inserts this (stale content) instead
  int pasteTimes = 1;             // a paste keystroke inserts the clipboard this often
  std::function<std::string(std::string)> reformat;  // rewrites the text after every change
  int writes = 0;                 // value writes and insertions made through accessibility
  int reads = 0;                  // text reads through accessibility

  const std::string& identity() const override { return id; }

  // Replaces the selection (or inserts at the caret) as typing and pasting do.
  void typeIn(const std::string& inserted) {
    if (!text) return;
    const int64_t start = selection ? selection->location : caret;
    const int64_t length = selection ? selection->length : 0;
    const std::size_t a = TextOffsets::bytesFromUtf16(*text, start);
    const std::size_t b = TextOffsets::bytesFromUtf16(*text, start + length);
    *text = text->substr(0, a) + inserted + text->substr(b);
    caret = start + TextOffsets::utf16Length(inserted);
    selection.reset();
    if (reformat) *text = reformat(*text);
  }
};

class FakeDesktop final : public platform::Accessibility,
                          public platform::WindowSystem,
                          public platform::Keyboard,
                          public platform::Clipboard {
 public:
  using FieldPtr = std::shared_ptr<FakeField>;

  // --- scripting -----------------------------------------------------------------------
  FieldPtr addField(int32_t pid, std::string role, std::optional<std::string> text, FieldPtr parent = nullptr) {
    auto field = std::make_shared<FakeField>();
    field->id = "field-" + std::to_string(++nextId_);
    field->pid = pid;
    field->role = std::move(role);
    field->text = std::move(text);
    field->caret = field->text ? TextOffsets::utf16Length(*field->text) : 0;
    if (parent) {
      field->parent = parent;
      parent->children.push_back(field);
    }
    return field;
  }
  // The application's top-level window element, created on first use.
  FieldPtr windowOf(int32_t pid) {
    auto& window = windows_[pid];
    if (!window) {
      window = addField(pid, "frame", std::nullopt);
      window->editable = false;
    }
    return window;
  }
  void setApplication(int32_t pid, std::optional<std::string> appId) { appIds_[pid] = std::move(appId); }
  // Gives the field the keyboard focus and brings its application to the front.
  void focus(const FieldPtr& field) {
    focused_ = field;
    front_ = field ? std::optional<int32_t>(field->pid) : std::nullopt;
  }
  void setFront(std::optional<int32_t> pid) { front_ = pid; }
  std::optional<int32_t> front() const { return front_; }
  const FieldPtr& focusedField() const { return focused_; }

  // What the user has on the clipboard, as another application owning it.
  void userCopies(std::vector<platform::ClipboardEntry> entries) {
    clipboard_ = std::move(entries);
    ++changeCount_;
    weOwn_ = false;
  }
  const std::vector<platform::ClipboardEntry>& clipboardEntries() const { return clipboard_; }
  bool clipboardOwnedByUs() const { return weOwn_; }

  // Behaviours.
  bool available = true;
  bool passwordFocused = false;
  bool activationWorks = true;    // activate() brings the window's application to the front
  bool clipboardWriteFails = false;
  bool keyboardFails = false;
  std::function<void()> beforeChord;  // runs as the paste chord is pressed (a user copying, switching apps)
  std::function<void(std::string_view)> afterTyping;
  std::function<void()> afterClipboardWrite;  // runs after each write of ours (a user copying right then)
  std::optional<std::string> identifierOfLayout = "us";

  // Counters.
  int activations = 0;
  int chords = 0;
  std::vector<platform::PasteChord> sentChords;
  std::vector<std::string> typedTexts;
  int clipboardWrites = 0;
  int clipboardReads = 0;
  int64_t served = 0;

  // --- platform::Accessibility -------------------------------------------------------------
  void post(std::function<void()> work) override {
    ++depth_;
    work();
    --depth_;
  }
  bool isCurrent() const override { return depth_ > 0; }
  // Accessibility, keyboard and clipboard alike.
  bool isAvailable() override { return available; }
  bool passwordFieldFocused() const override { return passwordFocused; }
  void setRequestTimeout(std::chrono::milliseconds limit) override { lastTimeout = limit; }
  std::chrono::milliseconds lastTimeout{0};

  std::optional<platform::AccessibleElement> focusedElement() override { return wrap(focused_); }
  std::optional<platform::AccessibleElement> focusedElement(int32_t pid) override {
    if (!focused_ || focused_->pid != pid) return std::nullopt;
    return wrap(focused_);
  }
  std::optional<platform::AccessibleElement> application(int32_t pid) override { return wrap(windowOf(pid)); }
  std::optional<platform::AccessibleElement> focusedWindow(int32_t pid) override { return wrap(windowOf(pid)); }
  std::optional<int32_t> processId(const platform::AccessibleElement& e) override {
    auto* f = field(e);
    return f ? std::optional<int32_t>(f->pid) : std::nullopt;
  }
  std::optional<std::string> roleName(const platform::AccessibleElement& e) override {
    auto* f = field(e);
    return f ? std::optional<std::string>(f->role) : std::nullopt;
  }
  std::optional<platform::AccessibleStates> states(const platform::AccessibleElement& e) override {
    auto* f = field(e);
    if (!f) return std::nullopt;
    platform::AccessibleStates s;
    s.focused = focused_.get() == f;
    s.editable = f->editable;
    s.multiLine = f->multiLine;
    s.showing = s.visible = s.enabled = true;
    s.active = f->role == "frame" && front_ == f->pid;
    return s;
  }
  std::optional<std::string> name(const platform::AccessibleElement& e) override {
    auto* f = field(e);
    return f ? std::optional<std::string>(f->name) : std::nullopt;
  }
  std::optional<std::string> identifier(const platform::AccessibleElement& e) override {
    auto* f = field(e);
    return f ? f->identifier : std::nullopt;
  }
  std::map<std::string, std::string> attributes(const platform::AccessibleElement& e) override {
    auto* f = field(e);
    return f ? f->attributes : std::map<std::string, std::string>{};
  }
  std::optional<std::string> toolkitName(const platform::AccessibleElement&) override { return "Qt"; }
  std::vector<platform::AccessibleElement> children(const platform::AccessibleElement& e, std::size_t maxCount) override {
    std::vector<platform::AccessibleElement> out;
    if (auto* f = field(e)) {
      for (const auto& child : f->children) {
        if (out.size() >= maxCount) break;
        out.push_back(*wrap(child));
      }
    }
    return out;
  }
  std::optional<platform::AccessibleElement> parent(const platform::AccessibleElement& e) override {
    auto* f = field(e);
    if (!f) return std::nullopt;
    if (auto p = f->parent.lock()) return wrap(p);
    if (f->role != "frame") return wrap(windowOf(f->pid));
    return std::nullopt;
  }
  std::optional<platform::Rect> frame(const platform::AccessibleElement& e) override {
    auto* f = field(e);
    return f ? f->frame : std::nullopt;
  }
  std::optional<std::string> text(const platform::AccessibleElement& e) override {
    auto* f = field(e);
    if (!f) return std::nullopt;
    ++f->reads;
    return f->text;
  }
  std::optional<int64_t> characterCount(const platform::AccessibleElement& e) override {
    auto* f = field(e);
    if (!f || !f->text) return std::nullopt;
    return TextOffsets::utf16Length(*f->text);
  }
  std::optional<int64_t> caretOffset(const platform::AccessibleElement& e) override {
    auto* f = field(e);
    if (!f || !f->text) return std::nullopt;
    return f->caretStuckAtZero ? 0 : f->caret;
  }
  std::optional<platform::TextRange> selection(const platform::AccessibleElement& e) override {
    auto* f = field(e);
    if (!f || !f->text || f->caretStuckAtZero) return std::nullopt;
    return f->selection;
  }
  bool setCaretOffset(const platform::AccessibleElement& e, int64_t offset) override {
    return setSelection(e, {offset, 0});
  }
  bool setSelection(const platform::AccessibleElement& e, platform::TextRange range) override {
    auto* f = field(e);
    if (!f || !f->text) return false;
    if (range.length == 0) {
      f->selection.reset();
      f->caret = range.location;
    } else {
      f->selection = range;
      f->caret = range.location + range.length;
    }
    return true;
  }
  std::map<std::string, std::string> textAttributes(const platform::AccessibleElement& e, int64_t) override {
    auto* f = field(e);
    return f ? f->textAttributes : std::map<std::string, std::string>{};
  }
  std::optional<platform::Rect> characterExtents(const platform::AccessibleElement&, int64_t) override { return std::nullopt; }
  bool isEditable(const platform::AccessibleElement& e) override {
    auto* f = field(e);
    return f && f->text && f->editable;
  }
  bool setTextContents(const platform::AccessibleElement& e, std::string_view value) override {
    auto* f = field(e);
    if (!f || !f->editable || !f->text) return false;
    if (f->refusesWrites) return false;
    ++f->writes;
    if (f->ignoresWrites) return true;
    *f->text = std::string(value);
    f->caret = TextOffsets::utf16Length(*f->text);
    f->selection.reset();
    if (f->reformat) *f->text = f->reformat(*f->text);
    return true;
  }
  bool insertText(const platform::AccessibleElement& e, int64_t offset, std::string_view value) override {
    auto* f = field(e);
    if (!f || !f->editable || !f->text) return false;
    if (f->refusesWrites) return false;
    ++f->writes;
    if (f->ignoresWrites) return true;
    f->selection.reset();
    f->caret = offset;
    f->typeIn(std::string(value));
    return true;
  }
  bool deleteText(const platform::AccessibleElement& e, int64_t start, int64_t end) override {
    auto* f = field(e);
    if (!f || !f->editable || !f->text) return false;
    if (f->refusesWrites) return false;
    ++f->writes;
    if (f->ignoresWrites) return true;
    f->selection = platform::TextRange{start, end - start};
    f->typeIn("");
    return true;
  }
  bool pasteText(const platform::AccessibleElement& e, int64_t offset) override {
    auto* f = field(e);
    if (!f || !f->editable || !f->text) return false;
    f->caret = offset;
    pasteInto(*f);
    return true;
  }
  bool grabFocus(const platform::AccessibleElement& e) override {
    for (auto& [pid, window] : windows_) {
      (void)pid;
      if (auto found = find(window, e.identity())) {
        focused_ = found;
        return true;
      }
    }
    return false;
  }

  // --- platform::WindowSystem --------------------------------------------------------------
  std::optional<platform::WindowInfo> activeWindow() override {
    if (!front_) return std::nullopt;
    return windowInfo(*front_);
  }
  std::optional<platform::WindowInfo> windowOfProcess(int32_t pid) override {
    if (!appIds_.count(pid) && !windows_.count(pid)) return std::nullopt;
    return windowInfo(pid);
  }
  bool activate(uint64_t window) override {
    ++activations;
    if (activationWorks && appIds_.count(static_cast<int32_t>(window))) {
      front_ = static_cast<int32_t>(window);
      if (!focused_ || focused_->pid != *front_) focused_ = lastFocusedOf(*front_);
    }
    return true;
  }
  std::optional<platform::Rect> frame(uint64_t) override { return platform::Rect{0, 0, 800, 600}; }
  std::vector<platform::Screen> screens() override { return {{"screen", {0, 0, 1280, 800}, {0, 0, 1280, 800}}}; }
  std::optional<platform::Point> pointerLocation() override { return platform::Point{10, 10}; }
  platform::InputSource inputSource() override { return {identifierOfLayout, inputSourceName, true}; }
  std::optional<std::string> inputSourceName = "English (US)";
  bool roundTrip(uint64_t, std::chrono::milliseconds) override { return true; }

  // --- platform::Keyboard -----------------------------------------------------------------
  bool sendChord(platform::PasteChord chord, std::chrono::milliseconds) override {
    if (keyboardFails) return false;
    ++chords;
    sentChords.push_back(chord);
    if (beforeChord) beforeChord();
    if (focused_ && front_ == focused_->pid && !focused_->ignoresPaste) pasteInto(*focused_);
    return true;
  }
  bool typeText(std::string_view text) override {
    if (keyboardFails) return false;
    typedTexts.emplace_back(text);
    if (focused_ && front_ == focused_->pid) focused_->typeIn(std::string(text));
    if (afterTyping) afterTyping(text);
    return true;
  }

  // --- platform::Clipboard ----------------------------------------------------------------
  int64_t changeCount() override { return changeCount_; }
  std::optional<std::vector<platform::ClipboardEntry>> read(std::chrono::milliseconds) override {
    ++clipboardReads;
    return clipboard_;
  }
  std::optional<std::string> readText(std::chrono::milliseconds) override {
    for (const auto& entry : clipboard_) {
      if (entry.target == "UTF8_STRING") return entry.data;
    }
    return std::nullopt;
  }
  bool write(std::vector<platform::ClipboardEntry> entries) override {
    if (clipboardWriteFails) return false;
    ++clipboardWrites;
    clipboard_ = std::move(entries);
    ++changeCount_;
    weOwn_ = true;
    if (afterClipboardWrite) afterClipboardWrite();
    return true;
  }
  bool clear() override {
    if (!weOwn_) return true;
    clipboard_.clear();
    ++changeCount_;
    weOwn_ = false;
    return true;
  }
  bool ownsContent() override { return weOwn_; }
  int64_t servedRequests() override { return served; }

 private:
  static FakeField* field(const platform::AccessibleElement& e) {
    return const_cast<FakeField*>(dynamic_cast<const FakeField*>(e.node()));
  }
  std::optional<platform::AccessibleElement> wrap(const FieldPtr& f) const {
    if (!f) return std::nullopt;
    return platform::AccessibleElement(f);
  }
  FieldPtr find(const FieldPtr& root, const std::string& id) {
    if (root->id == id) return root;
    for (const auto& child : root->children) {
      if (auto found = find(child, id)) return found;
    }
    return nullptr;
  }
  FieldPtr lastFocusedOf(int32_t pid) { return focusedByPid_.count(pid) ? focusedByPid_[pid] : nullptr; }
  platform::WindowInfo windowInfo(int32_t pid) {
    platform::WindowInfo info;
    info.window = static_cast<uint64_t>(pid);
    info.pid = pid;
    if (auto it = appIds_.find(pid); it != appIds_.end()) info.appId = it->second;
    info.appName = info.appId;
    return info;
  }
  void pasteInto(FakeField& f) {
    std::optional<std::string> text;
    for (const auto& entry : clipboard_) {
      if (entry.target == "UTF8_STRING") text = entry.data;
    }
    if (!text) return;
    ++served;
    if (f.pasteOverride) {
      f.typeIn(*f.pasteOverride);
      f.pasteOverride.reset();
      return;
    }
    for (int i = 0; i < f.pasteTimes; ++i) f.typeIn(*text);
  }

 public:
  // Remembers where the focus of an application was, so that activating it restores it.
  void rememberFocus(const FieldPtr& field) { focusedByPid_[field->pid] = field; }

 private:
  int depth_ = 0;
  int nextId_ = 0;
  FieldPtr focused_;
  std::optional<int32_t> front_;
  std::map<int32_t, FieldPtr> windows_;
  std::map<int32_t, std::optional<std::string>> appIds_;
  std::map<int32_t, FieldPtr> focusedByPid_;
  std::vector<platform::ClipboardEntry> clipboard_;
  int64_t changeCount_ = 0;
  bool weOwn_ = false;
};

}  // namespace parlix::test
