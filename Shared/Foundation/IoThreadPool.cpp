// IoThreadPool: threads that run one io_context until stopped.
#include "Shared/Foundation/IoThreadPool.h"

#include <algorithm>

namespace parlix {

IoThreadPool::IoThreadPool(unsigned threads)
    : io_(static_cast<int>(std::max(1u, threads))), work_(io_.get_executor()) {
  threads_.reserve(std::max(1u, threads));
  for (unsigned i = 0; i < std::max(1u, threads); ++i) threads_.emplace_back([this] { io_.run(); });
}

IoThreadPool::~IoThreadPool() {
  stop();
  join();
}

void IoThreadPool::stop() {
  work_.reset();
  io_.stop();
}

void IoThreadPool::join() {
  for (auto& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
}

}  // namespace parlix
