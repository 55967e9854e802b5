// Which client connection each recognition stream belongs to, so that the streams of a
// client that went away can be ended instead of holding the service alive.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace parlix {

// Owned by Tympan. Any thread.
class StreamOwners {
 public:
  // `owner` (a platform::Connection::id(), 0 for none known) started or fed the stream:
  // it is the stream's client from now on.
  void touch(const std::string& streamId, std::uint64_t owner);
  void remove(const std::string& streamId);
  // The streams whose client is `owner`.
  std::vector<std::string> ownedBy(std::uint64_t owner) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> owners_;
};

}  // namespace parlix
