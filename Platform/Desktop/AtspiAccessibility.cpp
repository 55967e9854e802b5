// AT-SPI accessibility on a GLib main loop of its own.
#include "Platform/Desktop/AtspiAccessibility.h"

#include <atspi/atspi.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "Platform/Desktop/TextOffsets.h"

namespace parlix::platform {

namespace {

// The work queue of the accessibility thread. Shared with every element, which posts its
// release here; work posted after the loop ended is dropped.
class AtspiThread {
 public:
  AtspiThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}
  ~AtspiThread() {
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  void start() {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    id_ = thread_.get_id();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      queue_.clear();
    }
    g_main_loop_quit(loop_);
    g_main_context_wakeup(context_);
    if (thread_.joinable()) thread_.join();
  }

  bool isCurrent() const { return std::this_thread::get_id() == id_; }
  GMainContext* context() const { return context_; }

  void post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    queue_.push_back(std::move(work));
    if (scheduled_) return;
    scheduled_ = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &AtspiThread::drain, this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }

 private:
  static void runWork(std::function<void()>& work) noexcept { work(); }

  static gboolean drain(gpointer data) {
    auto* self = static_cast<AtspiThread*>(data);
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(self->mutex_);
        if (self->queue_.empty()) {
          self->scheduled_ = false;
          return G_SOURCE_REMOVE;
        }
        work = std::move(self->queue_.front());
        self->queue_.pop_front();
      }
      runWork(work);
    }
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::thread::id id_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool stopped_ = false;
};

class AtspiNode final : public AccessibleElement::Node {
 public:
  AtspiNode(AtspiAccessible* object, std::string identity, std::shared_ptr<AtspiThread> thread)
      : object_(object), identity_(std::move(identity)), thread_(std::move(thread)) {}
  ~AtspiNode() override {
    if (thread_->isCurrent()) {
      g_object_unref(object_);
    } else {
      thread_->post([object = object_] { g_object_unref(object); });
    }
  }
  const std::string& identity() const override { return identity_; }
  AtspiAccessible* object() const { return object_; }

 private:
  AtspiAccessible* object_;
  std::string identity_;
  std::shared_ptr<AtspiThread> thread_;
};

std::string take(gchar* text) {
  std::string value = text != nullptr ? text : "";
  g_free(text);
  return value;
}

// Clears and reports a GError of one call.
struct CallError {
  GError* error = nullptr;
  ~CallError() { clear(); }
  GError** out() {
    clear();
    return &error;
  }
  bool failed() const { return error != nullptr; }
  void clear() {
    if (error != nullptr) g_error_free(error);
    error = nullptr;
  }
};

template <class T>
struct Unref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

constexpr std::size_t kFocusSearchLimit = 4000;
constexpr int kFocusSearchDepth = 40;
constexpr std::size_t kApplicationLimit = 200;

class AtspiAccessibility final : public Accessibility {
 public:
  AtspiAccessibility() : thread_(std::make_shared<AtspiThread>()) {
    thread_->start();
    runAndWait([this] { connect(); });
  }

  ~AtspiAccessibility() override {
    runAndWait([this] { disconnect(); });
    thread_->stop();
  }

  void post(std::function<void()> work) override { thread_->post(std::move(work)); }
  bool isCurrent() const override { return thread_->isCurrent(); }
  bool passwordFieldFocused() const override { return passwordFocused_.load(); }

  bool isAvailable() override {
    if (!connected_) return false;
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    CallError error;
    atspi_accessible_get_child_count(desktop.get(), error.out());
    return !error.failed();
  }

  void setRequestTimeout(std::chrono::milliseconds limit) override {
    const int ms = static_cast<int>(std::max<int64_t>(1, limit.count()));
    atspi_set_timeout(ms, ms);
  }

  std::optional<AccessibleElement> focusedElement() override {
    if (!connected_) return std::nullopt;
    if (lastFocused_ && hasFocus(lastFocused_)) return lastFocused_;
    auto found = findApplication([&](const AccessibleElement& app) { return focusedInActiveWindows(app, /*anyWindow=*/false); });
    if (found) remember(*found);
    return found;
  }

  std::optional<AccessibleElement> focusedElement(int32_t pid) override {
    if (!connected_) return std::nullopt;
    if (lastFocused_ && processId(lastFocused_) == pid && hasFocus(lastFocused_)) return lastFocused_;
    auto app = application(pid);
    if (!app) return std::nullopt;
    if (auto found = focusedInActiveWindows(*app, /*anyWindow=*/true)) return remember(*found);
    return std::nullopt;
  }

  std::optional<AccessibleElement> application(int32_t pid) override {
    if (!connected_ || pid <= 0) return std::nullopt;
    return findApplication([&](const AccessibleElement& app) -> std::optional<AccessibleElement> {
      if (processId(app) == pid) return app;
      return std::nullopt;
    });
  }

  std::optional<AccessibleElement> focusedWindow(int32_t pid) override {
    auto app = application(pid);
    if (!app) return std::nullopt;
    auto windows = children(*app, 64);
    for (const auto& window : windows) {
      if (auto s = states(window); s && s->active) return window;
    }
    if (windows.empty()) return std::nullopt;
    return windows.front();
  }

  std::optional<int32_t> processId(const AccessibleElement& e) override {
    AtspiAccessible* object = raw(e);
    if (object == nullptr) return std::nullopt;
    CallError error;
    const guint pid = atspi_accessible_get_process_id(object, error.out());
    if (error.failed() || pid == 0) return std::nullopt;
    return static_cast<int32_t>(pid);
  }

  std::optional<std::string> roleName(const AccessibleElement& e) override {
    AtspiAccessible* object = raw(e);
    if (object == nullptr) return std::nullopt;
    CallError error;
    const AtspiRole role = atspi_accessible_get_role(object, error.out());
    if (error.failed()) return std::nullopt;
    gchar* name = atspi_role_get_name(role);
    if (name == nullptr) return std::nullopt;
    return take(name);
  }

  std::optional<AccessibleStates> states(const AccessibleElement& e) override {
    AtspiAccessible* object = raw(e);
    if (object == nullptr) return std::nullopt;
    Ref<AtspiStateSet> set(atspi_accessible_get_state_set(object));
    if (!set) return std::nullopt;
    AccessibleStates s;
    s.focused = atspi_state_set_contains(set.get(), ATSPI_STATE_FOCUSED);
    s.focusable = atspi_state_set_contains(set.get(), ATSPI_STATE_FOCUSABLE);
    s.editable = atspi_state_set_contains(set.get(), ATSPI_STATE_EDITABLE);
    s.multiLine = atspi_state_set_contains(set.get(), ATSPI_STATE_MULTI_LINE);
    s.singleLine = atspi_state_set_contains(set.get(), ATSPI_STATE_SINGLE_LINE);
    s.active = atspi_state_set_contains(set.get(), ATSPI_STATE_ACTIVE);
    s.showing = atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING);
    s.visible = atspi_state_set_contains(set.get(), ATSPI_STATE_VISIBLE);
    s.enabled = atspi_state_set_contains(set.get(), ATSPI_STATE_ENABLED);
    // A defunct object (its application went away) answers with that state alone.
    if (atspi_state_set_contains(set.get(), ATSPI_STATE_DEFUNCT)) return std::nullopt;
    return s;
  }

  std::optional<std::string> name(const AccessibleElement& e) override {
    AtspiAccessible* object = raw(e);
    if (object == nullptr) return std::nullopt;
    CallError error;
    gchar* value = atspi_accessible_get_name(object, error.out());
    if (error.failed()) {
      g_free(value);
      return std::nullopt;
    }
    return take(value);
  }

  std::optional<std::string> identifier(const AccessibleElement& e) override {
    AtspiAccessible* object = raw(e);
    if (object == nullptr) return std::nullopt;
    CallError error;
    std::string id = take(atspi_accessible_get_accessible_id(object, error.out()));
    if (!id.empty()) return id;
    auto attrs = attributes(e);
    if (auto it = attrs.find("id"); it != attrs.end() && !it->second.empty()) return it->second;
    return std::nullopt;
  }

  std::map<std::string, std::string> attributes(const AccessibleElement& e) override {
    std::map<std::string, std::string> out;
    AtspiAccessible* object = raw(e);
    if (object == nullptr) return out;
    CallError error;
    GHashTable* table = atspi_accessible_get_attributes(object, error.out());
    if (table == nullptr) return out;
    GHashTableIter it;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&it, table);
    while (g_hash_table_iter_next(&it, &key, &value)) {
      out.emplace(static_cast<const char*>(key), value != nullptr ? static_cast<const char*>(value) : "");
    }
    g_hash_table_unref(table);
    return out;
  }

  std::optional<std::string> toolkitName(const AccessibleElement& e) override {
    AtspiAccessible* object = raw(e);
    if (object == nullptr) return std::nullopt;
    CallError error;
    // The toolkit is a property of the application node, not of its children.
    Ref<AtspiAccessible> app(atspi_accessible_get_application(object, error.out()));
    if (!app) return std::nullopt;
    gchar* value = atspi_accessible_get_toolkit_name(app.get(), error.out());
    if (error.failed() || value == nullptr) {
      g_free(value);
      return std::nullopt;
    }
    return take(value);
  }

  std::vector<AccessibleElement> children(const AccessibleElement& e, std::size_t maxCount) override {
    std::vector<AccessibleElement> out;
    AtspiAccessible* object = raw(e);
    if (object == nullptr || maxCount == 0) return out;
    CallError error;
    const int count = atspi_accessible_get_child_count(object, error.out());
    for (int i = 0; i < count && out.size() < maxCount; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, error.out());
      if (child != nullptr) out.push_back(wrap(child));
    }
    return out;
  }

  std::optional<AccessibleElement> parent(const AccessibleElement& e) override {
    AtspiAccessible* object = raw(e);
    if (object == nullptr) return std::nullopt;
    CallError error;
    AtspiAccessible* parent = atspi_accessible_get_parent(object, error.out());
    if (parent == nullptr) return std::nullopt;
    return wrap(parent);
  }

  std::optional<Rect> frame(const AccessibleElement& e) override {
    AtspiAccessible* object = raw(e);
    if (object == nullptr) return std::nullopt;
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(object));
    if (!component) return std::nullopt;
    CallError error;
    AtspiRect* r = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error.out());
    if (r == nullptr) return std::nullopt;
    Rect out{double(r->x), double(r->y), double(r->width), double(r->height)};
    g_free(r);
    if (error.failed()) return std::nullopt;
    return out;
  }

  std::optional<std::string> text(const AccessibleElement& e) override {
    auto iface = textOf(e);
    if (!iface) return std::nullopt;
    CallError error;
    gchar* value = atspi_text_get_text(iface.get(), 0, -1, error.out());
    if (error.failed()) {
      g_free(value);
      return std::nullopt;
    }
    return take(value);
  }

  std::optional<int64_t> characterCount(const AccessibleElement& e) override {
    auto iface = textOf(e);
    if (!iface) return std::nullopt;
    if (!countsUtf16(e)) {
      auto all = text(e);
      if (!all) return std::nullopt;
      return TextOffsets::utf16Length(*all);
    }
    CallError error;
    const int count = atspi_text_get_character_count(iface.get(), error.out());
    if (error.failed() || count < 0) return std::nullopt;
    return count;
  }

  std::optional<int64_t> caretOffset(const AccessibleElement& e) override {
    auto iface = textOf(e);
    if (!iface) return std::nullopt;
    CallError error;
    const int offset = atspi_text_get_caret_offset(iface.get(), error.out());
    if (error.failed() || offset < 0) return std::nullopt;
    return toUtf16(e, offset);
  }

  std::optional<TextRange> selection(const AccessibleElement& e) override {
    auto iface = textOf(e);
    if (!iface) return std::nullopt;
    CallError error;
    const int count = atspi_text_get_n_selections(iface.get(), error.out());
    if (error.failed() || count <= 0) return std::nullopt;
    AtspiRange* range = atspi_text_get_selection(iface.get(), 0, error.out());
    if (range == nullptr) return std::nullopt;
    int start = std::min(range->start_offset, range->end_offset);
    int end = std::max(range->start_offset, range->end_offset);
    g_free(range);
    if (error.failed() || start < 0) return std::nullopt;
    auto from = toUtf16(e, start);
    auto to = toUtf16(e, end);
    if (!from || !to) return std::nullopt;
    return TextRange{*from, *to - *from};
  }

  bool setCaretOffset(const AccessibleElement& e, int64_t offset) override {
    auto iface = textOf(e);
    if (!iface) return false;
    auto native = fromUtf16(e, offset);
    if (!native) return false;
    CallError error;
    const gboolean ok = atspi_text_set_caret_offset(iface.get(), static_cast<int>(*native), error.out());
    return ok && !error.failed();
  }

  bool setSelection(const AccessibleElement& e, TextRange range) override {
    auto iface = textOf(e);
    if (!iface || range.location < 0 || range.length < 0) return false;
    CallError error;
    if (range.length == 0) {
      const int count = atspi_text_get_n_selections(iface.get(), error.out());
      for (int i = count - 1; i >= 0; --i) atspi_text_remove_selection(iface.get(), i, error.out());
      return setCaretOffset(e, range.location);
    }
    auto start = fromUtf16(e, range.location);
    auto end = fromUtf16(e, range.location + range.length);
    if (!start || !end) return false;
    const int count = atspi_text_get_n_selections(iface.get(), error.out());
    gboolean ok = count > 0 ? atspi_text_set_selection(iface.get(), 0, static_cast<int>(*start), static_cast<int>(*end), error.out())
                            : atspi_text_add_selection(iface.get(), static_cast<int>(*start), static_cast<int>(*end), error.out());
    return ok && !error.failed();
  }

  std::map<std::string, std::string> textAttributes(const AccessibleElement& e, int64_t offset) override {
    std::map<std::string, std::string> out;
    auto iface = textOf(e);
    if (!iface) return out;
    auto native = fromUtf16(e, offset);
    if (!native) return out;
    CallError error;
    gint start = 0;
    gint end = 0;
    GHashTable* table = atspi_text_get_text_attributes(iface.get(), static_cast<int>(*native), &start, &end, error.out());
    if (table == nullptr) return out;
    GHashTableIter it;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&it, table);
    while (g_hash_table_iter_next(&it, &key, &value)) {
      out.emplace(static_cast<const char*>(key), value != nullptr ? static_cast<const char*>(value) : "");
    }
    g_hash_table_unref(table);
    return out;
  }

  std::optional<Rect> characterExtents(const AccessibleElement& e, int64_t offset) override {
    auto iface = textOf(e);
    if (!iface) return std::nullopt;
    auto native = fromUtf16(e, offset);
    if (!native) return std::nullopt;
    CallError error;
    AtspiRect* r = atspi_text_get_character_extents(iface.get(), static_cast<int>(*native), ATSPI_COORD_TYPE_SCREEN, error.out());
    if (r == nullptr) return std::nullopt;
    Rect out{double(r->x), double(r->y), double(r->width), double(r->height)};
    g_free(r);
    if (error.failed()) return std::nullopt;
    return out;
  }

  bool isEditable(const AccessibleElement& e) override {
    AtspiAccessible* object = raw(e);
    if (object == nullptr) return false;
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
    if (!editable) return false;
    auto s = states(e);
    return s && s->editable;
  }

  bool setTextContents(const AccessibleElement& e, std::string_view value) override {
    auto editable = editableOf(e);
    if (!editable) return false;
    CallError error;
    const std::string copy(value);
    const gboolean ok = atspi_editable_text_set_text_contents(editable.get(), copy.c_str(), error.out());
    return ok && !error.failed();
  }

  bool insertText(const AccessibleElement& e, int64_t offset, std::string_view value) override {
    auto editable = editableOf(e);
    if (!editable) return false;
    auto native = fromUtf16(e, offset);
    if (!native) return false;
    // Qt counts the length in UTF-16 units, the ATK-based toolkits in bytes.
    const int64_t length = countsUtf16(e) ? TextOffsets::utf16Length(value) : static_cast<int64_t>(value.size());
    CallError error;
    const std::string copy(value);
    const gboolean ok =
        atspi_editable_text_insert_text(editable.get(), static_cast<int>(*native), copy.c_str(), static_cast<int>(length), error.out());
    return ok && !error.failed();
  }

  bool deleteText(const AccessibleElement& e, int64_t start, int64_t end) override {
    auto editable = editableOf(e);
    if (!editable) return false;
    auto from = fromUtf16(e, start);
    auto to = fromUtf16(e, end);
    if (!from || !to) return false;
    CallError error;
    const gboolean ok = atspi_editable_text_delete_text(editable.get(), static_cast<int>(*from), static_cast<int>(*to), error.out());
    return ok && !error.failed();
  }

  bool pasteText(const AccessibleElement& e, int64_t offset) override {
    auto editable = editableOf(e);
    if (!editable) return false;
    auto native = fromUtf16(e, offset);
    if (!native) return false;
    CallError error;
    const gboolean ok = atspi_editable_text_paste_text(editable.get(), static_cast<int>(*native), error.out());
    return ok && !error.failed();
  }

  bool grabFocus(const AccessibleElement& e) override {
    AtspiAccessible* object = raw(e);
    if (object == nullptr) return false;
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(object));
    if (!component) return false;
    CallError error;
    const gboolean ok = atspi_component_grab_focus(component.get(), error.out());
    return ok && !error.failed();
  }

 private:
  // Runs `work` on the accessibility thread and waits until it has run.
  void runAndWait(const std::function<void()>& work) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    thread_->post([&] {
      work();
      std::lock_guard lock(mutex);
      finished = true;
      done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
  }

  // The applications on the bus, in its order, until `visit` returns something.
  template <class Visit>
  std::optional<AccessibleElement> findApplication(Visit visit) {
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    CallError error;
    const int count = atspi_accessible_get_child_count(desktop.get(), error.out());
    for (int i = 0; i < count && static_cast<std::size_t>(i) < kApplicationLimit; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop.get(), i, error.out());
      if (app == nullptr) continue;
      if (auto found = visit(wrap(app))) return found;
    }
    return std::nullopt;
  }

  void connect() {
    // libatspi joins the default GLib context while it starts; hold that context so that
    // a GLib loop of the process (Qt's) cannot dispatch libatspi there meanwhile.
    GMainContext* global = g_main_context_default();
    bool held = false;
    for (int i = 0; i < 2000 && !(held = g_main_context_acquire(global)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int status = atspi_init();
    connected_ = status == 0 || status == 1;
    if (connected_) atspi_set_main_context(thread_->context());
    if (held) g_main_context_release(global);
    if (!connected_) return;
    atspi_set_timeout(100, 100);
    listener_ = atspi_event_listener_new(&AtspiAccessibility::onFocusEvent, this, nullptr);
    atspi_event_listener_register(listener_, "object:state-changed:focused", nullptr);
  }

  void disconnect() {
    if (listener_ != nullptr) {
      atspi_event_listener_deregister(listener_, "object:state-changed:focused", nullptr);
      g_object_unref(listener_);
      listener_ = nullptr;
    }
    lastFocused_ = {};
    toolkitUtf16_.clear();
  }

  static void onFocusEvent(AtspiEvent* event, void* data) {
    auto* self = static_cast<AtspiAccessibility*>(data);
    if (event->source != nullptr) {
      AccessibleElement source = self->wrap(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
      if (event->detail1 != 0) {
        self->remember(source);
      } else if (source == self->lastFocused_) {
        self->passwordFocused_ = false;
      }
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  AccessibleElement remember(const AccessibleElement& focused) {
    lastFocused_ = focused;
    CallError error;
    passwordFocused_ = atspi_accessible_get_role(raw(focused), error.out()) == ATSPI_ROLE_PASSWORD_TEXT;
    return focused;
  }

  bool hasFocus(const AccessibleElement& e) {
    auto s = states(e);
    return s && s->focused;
  }

  // Depth-first search of an application's active windows (or, with anyWindow, of all
  // its windows when none is active) for the element with the focus.
  std::optional<AccessibleElement> focusedInActiveWindows(const AccessibleElement& app, bool anyWindow) {
    auto windows = children(app, 64);
    std::vector<AccessibleElement> roots;
    for (const auto& window : windows) {
      if (auto s = states(window); s && s->active) roots.push_back(window);
    }
    if (roots.empty() && anyWindow) roots = windows;
    std::size_t visited = 0;
    for (const auto& root : roots) {
      std::vector<std::pair<AccessibleElement, int>> stack{{root, 0}};
      while (!stack.empty() && visited < kFocusSearchLimit) {
        auto [node, depth] = std::move(stack.back());
        stack.pop_back();
        ++visited;
        auto s = states(node);
        if (!s || (!s->showing && depth > 0)) continue;
        if (s->focused && depth > 0) return node;
        if (depth >= kFocusSearchDepth) continue;
        auto kids = children(node, 512);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(std::move(*it), depth + 1);
      }
    }
    return std::nullopt;
  }

  AccessibleElement wrap(AtspiAccessible* owned) {
    auto* object = ATSPI_OBJECT(owned);
    std::string bus = object->app != nullptr && object->app->bus_name != nullptr ? object->app->bus_name : "";
    if (object->app != nullptr && seenApplications_.insert(bus).second) {
      // Roles and interfaces never change; states, children and names must be read fresh.
      object->app->cache = static_cast<AtspiCache>(ATSPI_CACHE_ROLE | ATSPI_CACHE_INTERFACES);
    }
    std::string identity = bus + ":" + (object->path != nullptr ? object->path : "");
    return AccessibleElement(std::make_shared<AtspiNode>(owned, std::move(identity), thread_));
  }

  static AtspiAccessible* raw(const AccessibleElement& e) {
    auto* node = dynamic_cast<const AtspiNode*>(e.node());
    return node != nullptr ? node->object() : nullptr;
  }

  Ref<AtspiText> textOf(const AccessibleElement& e) {
    AtspiAccessible* object = raw(e);
    return Ref<AtspiText>(object != nullptr ? atspi_accessible_get_text_iface(object) : nullptr);
  }
  Ref<AtspiEditableText> editableOf(const AccessibleElement& e) {
    AtspiAccessible* object = raw(e);
    return Ref<AtspiEditableText>(object != nullptr ? atspi_accessible_get_editable_text_iface(object) : nullptr);
  }

  // Whether the element's toolkit counts text offsets in UTF-16 units (Qt does, the
  // others count code points).
  bool countsUtf16(const AccessibleElement& e) {
    AtspiAccessible* object = raw(e);
    if (object == nullptr) return true;
    auto* app = ATSPI_OBJECT(object)->app;
    const std::string bus = app != nullptr && app->bus_name != nullptr ? app->bus_name : "";
    if (auto it = toolkitUtf16_.find(bus); it != toolkitUtf16_.end()) return it->second;
    const bool utf16 = toolkitName(e).value_or("") == "Qt";
    toolkitUtf16_.emplace(bus, utf16);
    return utf16;
  }

  std::optional<int64_t> toUtf16(const AccessibleElement& e, int64_t native) {
    if (countsUtf16(e)) return native;
    auto all = text(e);
    if (!all) return std::nullopt;
    return TextOffsets::utf16FromCodePoints(*all, native);
  }

  std::optional<int64_t> fromUtf16(const AccessibleElement& e, int64_t units) {
    if (units < 0) return std::nullopt;
    if (countsUtf16(e)) return units;
    auto all = text(e);
    if (!all) return std::nullopt;
    return TextOffsets::codePointsFromUtf16(*all, units);
  }

  std::shared_ptr<AtspiThread> thread_;
  bool connected_ = false;
  AtspiEventListener* listener_ = nullptr;
  AccessibleElement lastFocused_;
  std::atomic<bool> passwordFocused_{false};
  std::set<std::string> seenApplications_;
  std::unordered_map<std::string, bool> toolkitUtf16_;
};

}  // namespace

std::unique_ptr<Accessibility> makeAtspiAccessibility() { return std::make_unique<AtspiAccessibility>(); }

}  // namespace parlix::platform
