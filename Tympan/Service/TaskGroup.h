// Children run side by side and their reports come back one at a time, in the order in
// which the children finish.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Shared/Foundation/Asio.h"

namespace parlix {

namespace task_group_detail {

// The channel and the spawning, compiled once (TaskGroup.cpp); children are told apart
// by the index they were spawned with.
class Core {
 public:
  Core(asio::any_io_executor executor, std::size_t capacity);
  // Runs `child` on the executor, then reports `index`.
  void spawn(awaitable<void> child, std::size_t index);
  awaitable<std::size_t> next();

 private:
  struct Channel;
  static awaitable<void> deliver(std::shared_ptr<Channel> channel, awaitable<void> child, std::size_t index);

  asio::any_io_executor executor_;
  std::shared_ptr<Channel> channel_;
};

}  // namespace task_group_detail

// Owned by one coroutine, which spawns every child and then takes exactly as many
// reports as it spawned. A child must not throw: it turns its own failure into its
// report. Children hold the group's channel and their own report, so a parent that
// stops taking reports (cancelled) leaves them to finish on their own. Children run on
// the given executor; the owner may wait on any.
//
//   TaskGroup<Report> group(executor, engines.size());
//   for (auto& e : engines) group.spawn(runOne(e));
//   for (std::size_t i = 0; i < engines.size(); ++i) handle(co_await group.next());
template <class R>
class TaskGroup {
 public:
  TaskGroup(asio::any_io_executor executor, std::size_t capacity) : core_(std::move(executor), capacity) {
    reports_.reserve(capacity);
  }

  // The child runs on the group's executor.
  void spawn(awaitable<R> child) {
    auto report = std::make_shared<std::optional<R>>();
    reports_.push_back(report);
    core_.spawn(keep(std::move(child), report), reports_.size() - 1);
  }

  awaitable<R> next() {
    const std::size_t index = co_await core_.next();
    co_return std::move(**reports_[index]);
  }

 private:
  // The report is written on the child's executor and read by the owner only after the
  // channel has passed its index on.
  static awaitable<void> keep(awaitable<R> child, std::shared_ptr<std::optional<R>> report) {
    co_await asio_detail::keepResult(std::move(child), *report);
  }

  task_group_detail::Core core_;
  std::vector<std::shared_ptr<std::optional<R>>> reports_;
};

}  // namespace parlix
