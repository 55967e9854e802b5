// One FIFO lane per stream, so a stream's audio chunks reach the speech service one at a
// time and in the order the client sent them, even when the client does not wait for a
// reply before sending the next chunk.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Shared/Foundation/Asio.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix {

// Owned by Nexilo. Any thread.
class StreamLanes {
 public:
  // A place in a stream's lane, taken in call order by reserve() and released when the
  // last copy goes away (after the chunk's reply, or when the work is dropped).
  class Turn {
   public:
    // Suspends until every turn reserved before this one on the stream has been released.
    awaitable<void> wait() const;
    // True once the turn has come (waiting would return at once).
    bool isReady() const;

   private:
    friend class StreamLanes;
    struct State;
    std::shared_ptr<State> state_;
  };

  // Takes the next place in the stream's lane. Call it in the order the chunks arrived
  // (on the connection's thread, before handing the chunk to a task).
  Turn reserve(const std::string& streamId);

  // Streams with a turn reserved or running; lanes vanish when they empty.
  std::size_t activeLanes() const;

 private:
  struct Lane {
    bool busy = false;
    std::deque<std::shared_ptr<OnceBox<void>>> waiting;
  };
  void release(const std::string& streamId, const std::shared_ptr<OnceBox<void>>& turn);

  mutable std::mutex mutex_;
  std::map<std::string, Lane> lanes_;
};

}  // namespace parlix
