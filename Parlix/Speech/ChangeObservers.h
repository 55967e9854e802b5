// A list of change callbacks for the observable state of main-thread objects (the
// recorder's level and recording flag, the player's position, an installer's states).
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace parlix {

// Main thread, like the object that owns it. Handlers added during a notification are not
// called by it; a handler removed during one is not called after its removal.
class ChangeObservers {
 public:
  using Handler = std::function<void()>;

  // Removes its handler when destroyed or reset.
  class Token {
   public:
    Token() = default;
    void reset() { entry_.reset(); }

   private:
    friend class ChangeObservers;
    explicit Token(std::shared_ptr<Handler> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<Handler> entry_;
  };

  [[nodiscard]] Token add(Handler handler) {
    auto entry = std::make_shared<Handler>(std::move(handler));
    entries_.push_back(entry);
    return Token(std::move(entry));
  }

  void notify() {
    std::vector<std::weak_ptr<Handler>> current;
    std::erase_if(entries_, [](const std::weak_ptr<Handler>& e) { return e.expired(); });
    current = entries_;
    for (auto& weak : current) {
      if (auto handler = weak.lock()) (*handler)();
    }
  }

 private:
  std::vector<std::weak_ptr<Handler>> entries_;
};

}  // namespace parlix
