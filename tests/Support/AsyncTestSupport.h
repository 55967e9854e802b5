// Helpers of tests that drive services on a thread pool: awaiting a coroutine from the
// test's thread, and the SharedError a call throws as comparable text.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include <boost/asio/use_future.hpp>

#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix::test {

// Runs `work` on the pool and waits for it on this thread.
template <class T>
T await(IoThreadPool& pool, awaitable<T> work) {
  return asio::co_spawn(pool.executor(), std::move(work), asio::use_future).get();
}

// "<case number>: <message>" of the SharedError `work` throws, "other: <what>" for any
// other error, "no error" when it throws none.
inline std::string sharedErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const SharedError& error) {
    return std::to_string(static_cast<int>(error.errorCase())) + ": " + error.message();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
  return "no error";
}

// What sharedErrorOf gives for that error.
inline std::string sharedError(SharedError::Case errorCase, const std::string& message) {
  return std::to_string(static_cast<int>(errorCase)) + ": " + message;
}

}  // namespace parlix::test
