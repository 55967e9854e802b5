// StreamOwners: the client connection of each stream.
#include "Tympan/Service/StreamOwners.h"

namespace parlix {

void StreamOwners::touch(const std::string& streamId, std::uint64_t owner) {
  if (owner == 0) return;
  std::lock_guard lock(mutex_);
  auto [it, added] = owners_.try_emplace(streamId, owner);
  if (!added) it->second = owner;
}

void StreamOwners::remove(const std::string& streamId) {
  std::lock_guard lock(mutex_);
  owners_.erase(streamId);
}

std::vector<std::string> StreamOwners::ownedBy(std::uint64_t owner) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, o] : owners_) {
    if (o == owner) ids.push_back(id);
  }
  return ids;
}

}  // namespace parlix
