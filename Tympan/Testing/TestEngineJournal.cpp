// The test engines' record of calls.
#include "Tympan/Testing/TestEngineJournal.h"

namespace parlix {

void TestEngineJournal::record(EngineType engine, std::string operation, std::string streamId, std::string detail) {
  std::lock_guard lock(mutex_);
  entries_.push_back({engine, std::move(operation), std::move(streamId), std::move(detail)});
}

std::vector<TestEngineJournal::Entry> TestEngineJournal::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::size_t TestEngineJournal::count(EngineType engine, const std::string& operation,
                                     const std::string& streamId) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& e : entries_) {
    if (e.engine == engine && e.operation == operation && (streamId.empty() || e.streamId == streamId)) ++n;
  }
  return n;
}

std::vector<std::string> TestEngineJournal::details(EngineType engine, const std::string& operation,
                                                    const std::string& streamId) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    if (e.engine == engine && e.operation == operation && e.streamId == streamId) out.push_back(e.detail);
  }
  return out;
}

}  // namespace parlix
