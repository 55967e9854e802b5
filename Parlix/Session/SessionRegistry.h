// The session coordinator's table of live recognition streams: per stream its finalizer,
// record, save revisions, live text, cadence trace and replay inputs; across sessions the
// previous session's streams, the last final result and a final waiting for the user.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Shared/ASR/AsrResult.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Records/RecordCoding.h"
#include "Shared/Records/SessionRecord.h"
#include "Shared/Records/SessionReplaySnapshot.h"

namespace parlix {

// A subject-history source that belongs to a final result; held, never interpreted here.
class SubjectHistorySourceBinding;

// The interface trace of the one cloud engine whose results arrive as a stream of callbacks.
struct ElevenLabsUICadenceState {
  std::optional<Date> lastASRCallbackAt;
  std::optional<Date> lastCapsuleUpdateAt;
  int64_t lastDisplayedTextLength = 0;
  std::optional<Date> lastUIStallLoggedAt;

  bool operator==(const ElevenLabsUICadenceState&) const = default;
};

// Main thread only: the coordinator owns the single instance and calls it from there.
// `Finalizer` is the stream finalizer: constructible from its `Finalizer::Policy`, and
// `snapshot().isFinalized` tells whether its session is final.
template <class Finalizer>
class BasicSessionRegistry {
 public:
  using Policy = typename Finalizer::Policy;
  using HistorySources = std::vector<std::shared_ptr<SubjectHistorySourceBinding>>;

  struct Entry {
    std::shared_ptr<Finalizer> finalizer;
    std::optional<SessionRecord> record;
    uint64_t persistenceRevision = 0;
    std::string liveSnapshotText;
    std::optional<Date> liveSnapshotUpdatedAt;
    ElevenLabsUICadenceState elevenLabsCadence;
    std::map<std::string, ASRReplayInput> asrReplayInputs;
    std::optional<ASRReplayInput> firstASRReplayInput;
  };

  // A final text kept for the user's confirmation; handed out at most once.
  struct ManualFinal {
    Uuid token;
    std::string streamId;
    std::string text;
    std::optional<Uuid> recordId;
    HistorySources historySources;
    bool isCurrent = true;
    bool consumed = false;
  };

  // The entry of a stream, made empty first when there is none.
  Entry& entry(const std::string& streamId) {
    auto& slot = sessions_[streamId];
    if (!slot) slot = std::make_shared<Entry>();
    return *slot;
  }
  Entry* existingEntry(const std::string& streamId) {
    const auto it = sessions_.find(streamId);
    return it == sessions_.end() ? nullptr : it->second.get();
  }

  // A new finalizer for the stream, replacing any earlier one.
  std::shared_ptr<Finalizer> makeFinalizer(const std::string& streamId, const Policy& policy) {
    auto finalizer = std::make_shared<Finalizer>(policy);
    entry(streamId).finalizer = finalizer;
    return finalizer;
  }
  // The stream's finalizer, made with the coordinator's policy for it when missing.
  std::shared_ptr<Finalizer> finalizer(const std::string& streamId,
                                       const std::function<Policy(const std::string&)>& policyFor) {
    if (auto* existing = existingEntry(streamId); existing && existing->finalizer) return existing->finalizer;
    return makeFinalizer(streamId, policyFor(streamId));
  }

  // One more than the larger of the entry's last revision and `atLeast`; stored.
  uint64_t nextPersistenceRevision(const std::string& streamId, uint64_t atLeast) {
    auto& e = entry(streamId);
    e.persistenceRevision = std::max(e.persistenceRevision, atLeast) + 1;
    return e.persistenceRevision;
  }

  bool wasPreviousSession(const std::string& streamId) const { return previousSessionStreamIds_.count(streamId) > 0; }

  // The live streams become the previous session's; nothing changes when there are none.
  void archiveSessions() {
    if (sessions_.empty()) return;
    previousSessionStreamIds_.clear();
    for (const auto& [id, e] : sessions_) previousSessionStreamIds_.insert(id);
    sessions_.clear();
  }

  void removeEntry(const std::string& streamId) { sessions_.erase(streamId); }

  // Removes the entries whose finalizer reports its session final; the rest stay.
  void pruneFinalizedSessions() {
    std::vector<std::string> finalized;
    for (const auto& [id, e] : sessions_) {
      if (e->finalizer && e->finalizer->snapshot().isFinalized) finalized.push_back(id);
    }
    for (const auto& id : finalized) sessions_.erase(id);
  }

  // Drops the entry's finalizer, live text and cadence; its record, revision and replay
  // inputs stay.
  void resetLiveState(const std::string& streamId) {
    if (auto* e = existingEntry(streamId)) resetLive(*e);
  }
  void resetAllLiveState() {
    for (auto& [id, e] : sessions_) resetLive(*e);
  }

  void setLastFinalResult(std::optional<AsrResult> result) {
    lastFinalResult_ = std::move(result);
    clearLastFinalHistorySources();
  }
  void clearLastFinalHistorySources() {
    lastFinalHistorySources.clear();
    clearManualFinal();
  }
  void clearManualFinal() {
    if (manualFinal_) manualFinal_->isCurrent = false;
    manualFinal_.reset();
  }

  // Keeps `text` for confirmation when it belongs to the last final result's stream.
  void storeManualFinal(const std::string& streamId, const std::string& text, const Uuid& token) {
    clearManualFinal();
    if (text.empty() || !lastFinalResult_ || lastFinalResult_->streamId != streamId) return;
    std::optional<Uuid> recordId;
    if (auto* e = existingEntry(streamId); e && e->record) recordId = e->record->id();
    manualFinal_ = std::make_shared<ManualFinal>(
        ManualFinal{token, streamId, text, recordId, lastFinalHistorySources, true, false});
  }

  // The stored manual final, once, for its own token while it is current.
  std::shared_ptr<ManualFinal> consumeManualFinal(const Uuid& token) {
    if (!manualFinal_ || !manualFinal_->isCurrent || manualFinal_->consumed || manualFinal_->token != token) {
      return nullptr;
    }
    manualFinal_->consumed = true;
    return manualFinal_;
  }

  const std::map<std::string, std::shared_ptr<Entry>>& sessions() const { return sessions_; }
  const std::set<std::string>& previousSessionStreamIds() const { return previousSessionStreamIds_; }
  const std::optional<AsrResult>& lastFinalResult() const { return lastFinalResult_; }
  const std::shared_ptr<ManualFinal>& manualFinal() const { return manualFinal_; }

  // Read and assigned directly by the coordinator.
  std::optional<SessionRecord> currentRecord;
  HistorySources lastFinalHistorySources;

 private:
  static void resetLive(Entry& e) {
    e.finalizer.reset();
    e.liveSnapshotText.clear();
    e.liveSnapshotUpdatedAt.reset();
    e.elevenLabsCadence = ElevenLabsUICadenceState{};
  }

  std::map<std::string, std::shared_ptr<Entry>> sessions_;
  std::set<std::string> previousSessionStreamIds_;
  std::optional<AsrResult> lastFinalResult_;
  std::shared_ptr<ManualFinal> manualFinal_;
};

}  // namespace parlix
