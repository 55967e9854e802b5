// Delayed main-thread work on Asio timers.
#include "Parlix/Input/MainScheduler.h"

#include "Platform/System/ProcessInfo.h"
#include "Shared/Foundation/MainActor.h"

namespace parlix {

AsioMainScheduler::AsioMainScheduler(asio::any_io_executor executor) : executor_(std::move(executor)) {}

MainScheduler& AsioMainScheduler::shared() {
  static AsioMainScheduler scheduler(MainActor::executor());
  return scheduler;
}

double AsioMainScheduler::uptime() const { return platform::ProcessInfo::uptimeSeconds(); }

MainScheduler::Clock::time_point AsioMainScheduler::now() const { return Clock::now(); }

ScheduledTask AsioMainScheduler::after(std::chrono::nanoseconds delay, std::function<void()> work) {
  auto state = std::make_shared<ScheduledTask::State>();
  auto timer = std::make_shared<asio::steady_timer>(executor_, delay);
  timer->async_wait([timer, state, work = std::move(work)](const boost::system::error_code&) {
    if (state->cancelled) return;
    state->finished = true;
    work();
  });
  return ScheduledTask(state);
}

void AsioMainScheduler::post(std::function<void()> work) { asio::post(executor_, std::move(work)); }

}  // namespace parlix
