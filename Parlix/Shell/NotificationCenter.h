// The in-process notification centre: components post the app's notifications and
// observers get them on the main thread, or synchronously on the posting thread.
//
//   auto observation = NotificationCenter::defaultCenter().addObserver(
//       AppNotificationName::sessionHistoryUpdated, [this](const AppNotification&) { reload(); });
//   NotificationCenter::defaultCenter().post({AppNotificationName::memoryStoreDidChange});
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Parlix/Shell/AppNotification.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// Any thread. Observers added without an executor get their notifications on the main
// executor (MainActor) in post order; those asking for the posting thread run inside
// post(), in the order they were added. A notification nobody observes is dropped.
class NotificationCenter {
 public:
  enum class Delivery { mainThread, postingThread };
  using Handler = std::function<void(const AppNotification&)>;

  // The process's centre; delivers to MainActor's executor.
  static NotificationCenter& defaultCenter();

  // mainExecutor: where main-thread deliveries run; nullopt: MainActor's, taken at each post.
  explicit NotificationCenter(std::optional<asio::any_io_executor> mainExecutor = std::nullopt);
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  struct Entry;
  // Removes its observer when reset or destroyed. Once removal has returned, no delivery
  // starts, and none that runs on the thread that removed it is still running.
  class Observation {
   public:
    Observation() = default;
    Observation(Observation&&) noexcept = default;
    Observation& operator=(Observation&& other) noexcept;
    ~Observation();
    void reset();

   private:
    friend class NotificationCenter;
    explicit Observation(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
  };

  [[nodiscard]] Observation addObserver(AppNotificationName name, Handler handler,
                                        Delivery delivery = Delivery::mainThread);
  void post(AppNotification notification);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace parlix
