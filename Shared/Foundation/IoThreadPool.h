// A fixed set of threads running one io_context: the executor of a process's strands.
#pragma once

#include <thread>
#include <vector>

#include "Shared/Foundation/Asio.h"

namespace parlix {

// Owned by a process's main (or a test). Any thread.
// The threads run until stop(); the destructor stops and joins.
class IoThreadPool {
 public:
  explicit IoThreadPool(unsigned threads = std::thread::hardware_concurrency());
  ~IoThreadPool();
  IoThreadPool(const IoThreadPool&) = delete;
  IoThreadPool& operator=(const IoThreadPool&) = delete;

  asio::io_context& context() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  void stop();  // Any thread but a pool thread when followed by join().
  void join();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace parlix
