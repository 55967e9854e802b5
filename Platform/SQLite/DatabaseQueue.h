// One SQLite connection used by one caller at a time, in the order callers arrive, with
// transactions that commit whole or roll back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include "Platform/SQLite/SqliteDatabase.h"

namespace parlix::platform {

// Any thread; each call blocks until the connection is free (first come, first served)
// and then runs its body on the calling thread. A body must not call back into the
// same queue: that is a bug and throws std::logic_error instead of deadlocking.
class DatabaseQueue {
 public:
  explicit DatabaseQueue(std::unique_ptr<SqliteDatabase> db) : db_(std::move(db)) {}

  // The body inside BEGIN … COMMIT; an exception rolls back and propagates.
  template <class F>
  auto read(F&& body) {
    return inTransaction("BEGIN DEFERRED", std::forward<F>(body));
  }
  // The body inside BEGIN IMMEDIATE … COMMIT (the write lock is taken at once); an
  // exception rolls back and propagates.
  template <class F>
  auto write(F&& body) {
    return inTransaction("BEGIN IMMEDIATE", std::forward<F>(body));
  }
  // Exclusive use of the connection outside any transaction (VACUUM, transactions the
  // body opens itself).
  template <class F>
  auto withConnection(F&& body) {
    Turn turn(*this);
    return body(*db_);
  }

 private:
  // Holds the connection for one caller; tickets keep the arrival order.
  class Turn {
   public:
    explicit Turn(DatabaseQueue& q) : q_(q) {
      std::unique_lock lock(q_.mutex_);
      if (q_.owner_ == std::this_thread::get_id()) {
        throw std::logic_error("DatabaseQueue: a transaction body called back into its own queue");
      }
      const uint64_t ticket = q_.nextTicket_++;
      q_.turnChanged_.wait(lock, [&] { return q_.serving_ == ticket; });
      q_.owner_ = std::this_thread::get_id();
    }
    ~Turn() {
      {
        std::lock_guard lock(q_.mutex_);
        q_.owner_ = {};
        ++q_.serving_;
      }
      q_.turnChanged_.notify_all();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    DatabaseQueue& q_;
  };

  template <class F>
  auto inTransaction(const char* begin, F&& body) {
    Turn turn(*this);
    db_->execute(begin);
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F, SqliteDatabase&>>) {
        body(*db_);
        db_->execute("COMMIT");
      } else {
        auto result = body(*db_);
        db_->execute("COMMIT");
        return result;
      }
    } catch (...) {
      // A failed statement may already have ended the transaction. The body's error is
      // the one to report: should the rollback fail too, SQLite rolls back on close.
      if (db_->isInTransaction()) {
        try {
          db_->execute("ROLLBACK");
        } catch (const SqliteError&) {
        }
      }
      throw;
    }
  }

  std::unique_ptr<SqliteDatabase> db_;
  std::mutex mutex_;
  std::condition_variable turnChanged_;
  uint64_t nextTicket_ = 0;
  uint64_t serving_ = 0;
  std::thread::id owner_;
};

}  // namespace parlix::platform
