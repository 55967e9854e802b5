// CLIPBOARD ownership, serving, reading (with INCR) and change counting on one thread.
#include "Platform/Desktop/X11Clipboard.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/Desktop/X11Display.h"

namespace parlix::platform {

namespace {

constexpr std::size_t kMaxContentBytes = 64u << 20;  // more is not kept aside for a restore
constexpr auto kCallLimit = std::chrono::seconds(10);

// One reply of ours still being sent in INCR pieces.
struct Transfer {
  Window requestor = 0;
  Atom property = None;
  Atom type = None;
  int format = 8;
  std::string data;
  std::size_t sent = 0;
  bool finished = false;
};

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(std::unique_ptr<X11Display> x, int xfixesEvent) : x_(std::move(x)), xfixesEvent_(xfixesEvent) {
    Display* d = x_->get();
    window_ = XCreateSimpleWindow(d, x_->root(), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, window_, PropertyChangeMask);
    clipboard_ = x_->atom("CLIPBOARD");
    XFixesSelectSelectionInput(d, window_, clipboard_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(d, False);
    // The largest property piece we send at once; INCR beyond it.
    const long maxRequest = XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
    chunkBytes_ = std::min<std::size_t>(std::size_t(maxRequest) * 4 - 1024, 256u << 10);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { loop(); });
  }

  ~X11Clipboard() override {
    run([this] {
      stopping_ = true;
      return true;
    });
    thread_.join();
    XDestroyWindow(x_->get(), window_);
    XSync(x_->get(), False);
    ::close(wake_);
  }

  bool isAvailable() override { return true; }

  int64_t changeCount() override {
    return run([this] {
      drainEvents();
      return changes_.load();
    }).value_or(changes_.load());
  }

  std::optional<std::vector<ClipboardEntry>> read(std::chrono::milliseconds limit) override {
    return run([this, limit] { return readAll(limit); }).value_or(std::nullopt);
  }

  std::optional<std::string> readText(std::chrono::milliseconds limit) override {
    return run([this, limit]() -> std::optional<std::string> {
             const auto deadline = std::chrono::steady_clock::now() + limit;
             if (ownsLocked()) {
               for (const auto& entry : entries_) {
                 if (entry.target == "UTF8_STRING") return entry.data;
               }
               return std::nullopt;
             }
             auto value = convert(x_->atom("UTF8_STRING"), deadline);
             if (!value) return std::nullopt;
             return value->data;
           })
        .value_or(std::nullopt);
  }

  bool write(std::vector<ClipboardEntry> entries) override {
    return run([this, entries = std::move(entries)]() mutable { return own(std::move(entries)); }).value_or(false);
  }

  bool clear() override {
    return run([this] {
             if (!ownsLocked()) return true;
             XSetSelectionOwner(x_->get(), clipboard_, None, ownedAt_);
             XSync(x_->get(), False);
             owned_ = false;
             entries_.clear();
             waitForOwnerChange(None);
             return true;
           })
        .value_or(false);
  }

  bool ownsContent() override {
    return run([this] {
             drainEvents();
             return ownsLocked();
           })
        .value_or(false);
  }

  int64_t servedRequests() override {
    return run([this] {
             drainEvents();
             return served_.load();
           })
        .value_or(served_.load());
  }

 private:
  // Runs `work` on the clipboard thread and waits for its result; nullopt when the
  // thread did not get to it in time.
  template <class F>
  auto run(F work) -> std::optional<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if (std::this_thread::get_id() == thread_.get_id()) return work();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back([task] { (*task)(); });
    }
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    if (result.wait_for(kCallLimit) != std::future_status::ready) return std::nullopt;
    return result.get();
  }

  void loop() {
    Display* d = x_->get();
    while (!stopping_) {
      drainEvents();
      runQueued();
      if (stopping_) break;
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_, POLLIN, 0}};
      if (XPending(d) > 0) continue;
      ::poll(fds, 2, 1000);
      if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
      }
    }
    // Whoever asks after we are gone gets nothing; an owner that stopped answering is
    // what X clients already expect when a program exits.
  }

  void runQueued() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

  void drainEvents() {
    Display* d = x_->get();
    while (XPending(d) > 0) {
      XEvent event{};
      XNextEvent(d, &event);
      dispatch(event);
    }
  }

  void dispatch(const XEvent& event) {
    if (event.type == xfixesEvent_ + XFixesSelectionNotify) {
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (notify.selection == clipboard_) {
        ++changes_;
      }
      return;
    }
    switch (event.type) {
      case SelectionRequest:
        answer(event.xselectionrequest);
        break;
      case SelectionClear:
        if (event.xselectionclear.selection == clipboard_ && event.xselectionclear.time >= ownedAt_) {
          owned_ = false;
          entries_.clear();
        }
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) continueTransfer(event.xproperty.window, event.xproperty.atom);
        break;
      default:
        break;
    }
  }

  bool ownsLocked() const { return owned_; }

  // A server timestamp: from the property change it makes on our own window.
  Time serverTime() {
    Display* d = x_->get();
    const Atom stamp = x_->atom("PARLIX_TIMESTAMP");
    XChangeProperty(d, window_, stamp, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XFlush(d);
    XEvent event{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    if (waitFor(event, deadline, [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == stamp;
        })) {
      return event.xproperty.time;
    }
    return CurrentTime;
  }

  bool own(std::vector<ClipboardEntry> entries) {
    Display* d = x_->get();
    const Time time = serverTime();
    XSetSelectionOwner(d, clipboard_, window_, time);
    XSync(d, False);
    if (XGetSelectionOwner(d, clipboard_) != window_) return false;
    entries_ = std::move(entries);
    owned_ = true;
    ownedAt_ = time;
    waitForOwnerChange(window_);
    return true;
  }

  // Waits for XFixes to report the owner change we just made, so that the change
  // count includes it when the call returns.
  void waitForOwnerChange(Window owner) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    XEvent event{};
    waitFor(event, deadline, [&](const XEvent& e) {
      if (e.type != xfixesEvent_ + XFixesSelectionNotify) return false;
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
      return notify.selection == clipboard_ && notify.owner == owner;
    });
  }

  // Dispatches events until one matches (it is dispatched too) or the deadline passes.
  template <class Match>
  bool waitFor(XEvent& found, std::chrono::steady_clock::time_point deadline, Match match) {
    Display* d = x_->get();
    for (;;) {
      while (XPending(d) > 0) {
        XEvent event{};
        XNextEvent(d, &event);
        dispatch(event);
        if (match(event)) {
          found = event;
          return true;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  std::string atomName(Atom atom) {
    if (atom == None) return "";
    char* name = XGetAtomName(x_->get(), atom);
    std::string out = name != nullptr ? name : "";
    if (name != nullptr) XFree(name);
    return out;
  }

  // Bytes per item of a property format.
  static std::size_t itemBytes(int format) { return format == 16 ? sizeof(short) : format == 32 ? sizeof(long) : 1; }
  // Xlib hands format-32 items as longs; on the wire they are 32 bits.
  static std::size_t wireBytes(int format) { return format == 16 ? 2 : format == 32 ? 4 : 1; }

  struct Fetched {
    std::string data;
    Atom type = None;
    int format = 8;
  };

  // Asks the owner for one target and collects the answer (INCR included).
  std::optional<Fetched> convert(Atom target, std::chrono::steady_clock::time_point deadline) {
    Display* d = x_->get();
    const Atom property = x_->atom("PARLIX_CLIPBOARD");
    XDeleteProperty(d, window_, property);
    XConvertSelection(d, clipboard_, target, property, window_, CurrentTime);
    XFlush(d);
    XEvent event{};
    if (!waitFor(event, deadline, [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.selection == clipboard_;
        })) {
      return std::nullopt;
    }
    if (event.xselection.property == None) return std::nullopt;
    auto first = takeProperty(property);
    if (!first) return std::nullopt;
    if (first->type != x_->atom("INCR")) return first;
    // INCR: every deletion of ours asks for the next piece; an empty piece ends it.
    Fetched whole;
    for (;;) {
      XEvent piece{};
      if (!waitFor(piece, deadline, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property &&
                   e.xproperty.state == PropertyNewValue;
          })) {
        return std::nullopt;
      }
      auto part = takeProperty(property);
      if (!part) return std::nullopt;
      if (part->data.empty()) return whole;
      whole.type = part->type;
      whole.format = part->format;
      whole.data += part->data;
      if (whole.data.size() > kMaxContentBytes) return std::nullopt;
    }
  }

  // Reads and deletes one property of our window, as wire bytes.
  std::optional<Fetched> takeProperty(Atom property) {
    Display* d = x_->get();
    Fetched out;
    long offset = 0;
    for (;;) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, window_, property, offset, 1 << 20, False, AnyPropertyType, &type, &format, &count, &after,
                             &data) != Success) {
        return std::nullopt;
      }
      out.type = type;
      out.format = format == 0 ? 8 : format;
      if (data != nullptr) {
        if (out.format == 32) {
          // Back to the 32-bit items of the wire.
          const auto* longs = reinterpret_cast<const long*>(data);
          for (unsigned long i = 0; i < count; ++i) {
            const auto v = static_cast<uint32_t>(longs[i]);
            out.data.append(reinterpret_cast<const char*>(&v), 4);
          }
        } else {
          out.data.append(reinterpret_cast<const char*>(data), count * wireBytes(out.format));
        }
        XFree(data);
      }
      if (after == 0) break;
      offset += long(count * wireBytes(out.format) / 4);
      if (out.data.size() > kMaxContentBytes) return std::nullopt;
    }
    XDeleteProperty(d, window_, property);
    XFlush(d);
    return out;
  }

  std::optional<std::vector<ClipboardEntry>> readAll(std::chrono::milliseconds limit) {
    drainEvents();
    if (ownsLocked()) return entries_;
    if (XGetSelectionOwner(x_->get(), clipboard_) == None) return std::vector<ClipboardEntry>{};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto targets = convert(x_->atom("TARGETS"), deadline);
    if (!targets || targets->format != 32) return std::nullopt;
    std::vector<ClipboardEntry> out;
    std::size_t total = 0;
    for (std::size_t i = 0; i + 4 <= targets->data.size(); i += 4) {
      uint32_t item = 0;
      std::copy_n(targets->data.data() + i, 4, reinterpret_cast<char*>(&item));
      const Atom target = item;
      const std::string name = atomName(target);
      // Protocol targets describe the transfer, not the content.
      static const char* const kProtocol[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
                                              "INSERT_PROPERTY"};
      if (name.empty() || std::any_of(std::begin(kProtocol), std::end(kProtocol), [&](const char* p) { return name == p; })) continue;
      if (std::any_of(out.begin(), out.end(), [&](const ClipboardEntry& e) { return e.target == name; })) continue;
      auto value = convert(target, deadline);
      if (!value) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        continue;  // the owner offers a form it cannot give; there is nothing to keep of it
      }
      total += value->data.size();
      if (total > kMaxContentBytes) return std::nullopt;
      const std::string typeName = atomName(value->type);
      out.push_back({name, std::move(value->data), typeName == name ? "" : typeName, value->format});
    }
    return out;
  }

  // Answers another client's request for our content (ICCCM: convert, then notify).
  void answer(const XSelectionRequestEvent& request) {
    Display* d = x_->get();
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Obsolete clients name no property: the target doubles as one.
    const Atom property = request.property != None ? request.property : request.target;
    const bool ours = owned_ && request.selection == clipboard_ && (request.time == CurrentTime || request.time >= ownedAt_);
    if (ours) {
      if (request.target == x_->atom("MULTIPLE")) {
        if (answerMultiple(request.requestor, property)) reply.property = property;
      } else if (convertOne(request.requestor, request.target, property)) {
        reply.property = property;
      }
    }
    x_->checked([&] {
      XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    });
  }

  bool answerMultiple(Window requestor, Atom property) {
    Display* d = x_->get();
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, requestor, property, 0, 4096, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
            Success ||
        data == nullptr || format != 32) {
      if (data != nullptr) XFree(data);
      return false;
    }
    // Pairs of (target, property); a target we cannot convert gets its property set to None.
    auto* pairs = reinterpret_cast<long*>(data);
    for (unsigned long i = 0; i + 1 < count; i += 2) {
      if (!convertOne(requestor, static_cast<Atom>(pairs[i]), static_cast<Atom>(pairs[i + 1]))) pairs[i + 1] = None;
    }
    XChangeProperty(d, requestor, property, type, 32, PropModeReplace, data, static_cast<int>(count));
    XFree(data);
    return true;
  }

  bool convertOne(Window requestor, Atom target, Atom property) {
    Display* d = x_->get();
    if (target == x_->atom("TARGETS")) {
      std::vector<long> atoms{static_cast<long>(x_->atom("TARGETS")), static_cast<long>(x_->atom("TIMESTAMP")),
                              static_cast<long>(x_->atom("MULTIPLE"))};
      for (const auto& entry : entries_) atoms.push_back(static_cast<long>(x_->atom(entry.target.c_str())));
      return x_->checked([&] {
        XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(atoms.data()),
                        static_cast<int>(atoms.size()));
      });
    }
    if (target == x_->atom("TIMESTAMP")) {
      long time = static_cast<long>(ownedAt_);
      return x_->checked([&] {
        XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&time), 1);
      });
    }
    const std::string name = atomName(target);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const ClipboardEntry& e) { return e.target == name; });
    if (it == entries_.end()) return false;
    ++served_;
    const Atom type = it->type.empty() ? target : x_->atom(it->type.c_str());
    if (it->data.size() <= chunkBytes_) return putProperty(requestor, property, type, it->format, it->data);
    // INCR: announce the size, then send a piece each time the requestor deletes one.
    Transfer transfer{requestor, property, type, it->format, it->data, 0, false};
    long size = static_cast<long>(it->data.size());
    const bool ok = x_->checked([&] {
      XSelectInput(d, requestor, PropertyChangeMask);
      XChangeProperty(d, requestor, property, x_->atom("INCR"), 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
    });
    if (ok) transfers_.push_back(std::move(transfer));
    return ok;
  }

  bool putProperty(Window requestor, Atom property, Atom type, int format, const std::string& bytes) {
    Display* d = x_->get();
    const std::size_t wire = wireBytes(format);
    const int count = static_cast<int>(bytes.size() / wire);
    if (format != 32) {
      return x_->checked([&] {
        XChangeProperty(d, requestor, property, type, format, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), count);
      });
    }
    std::vector<long> items(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      uint32_t v = 0;
      std::copy_n(bytes.data() + std::size_t(i) * 4, 4, reinterpret_cast<char*>(&v));
      items[static_cast<std::size_t>(i)] = static_cast<long>(v);
    }
    return x_->checked([&] {
      XChangeProperty(d, requestor, property, type, 32, PropModeReplace, reinterpret_cast<unsigned char*>(items.data()), count);
    });
  }

  void continueTransfer(Window requestor, Atom property) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(),
                           [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    if (it == transfers_.end()) return;
    const std::size_t wire = wireBytes(it->format);
    const std::size_t left = it->data.size() - it->sent;
    std::size_t piece = std::min(left, chunkBytes_);
    piece -= piece % wire;
    const bool ok = putProperty(requestor, property, it->type, it->format, it->data.substr(it->sent, piece));
    it->sent += piece;
    if (!ok || piece == 0) {
      XSelectInput(x_->get(), requestor, NoEventMask);
      transfers_.erase(it);
    }
  }

  std::unique_ptr<X11Display> x_;
  int xfixesEvent_;
  Window window_ = 0;
  Atom clipboard_ = None;
  std::size_t chunkBytes_ = 0;
  int wake_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;

  // Clipboard thread only, except the atomics.
  std::vector<ClipboardEntry> entries_;
  bool owned_ = false;
  Time ownedAt_ = CurrentTime;
  std::vector<Transfer> transfers_;
  std::atomic<int64_t> changes_{0};
  std::atomic<int64_t> served_{0};
};

}  // namespace

std::unique_ptr<Clipboard> makeX11Clipboard() {
  auto display = X11Display::open();
  if (!display) return nullptr;
  int eventBase = 0;
  int errorBase = 0;
  if (!XFixesQueryExtension(display->get(), &eventBase, &errorBase)) return nullptr;
  int major = 5;
  int minor = 0;
  XFixesQueryVersion(display->get(), &major, &minor);
  return std::make_unique<X11Clipboard>(std::move(display), eventBase);
}

}  // namespace parlix::platform
