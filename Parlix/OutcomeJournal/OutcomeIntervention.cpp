// The per-unit intervention: numbered stages written one after another.
#include <vector>

#include "Parlix/OutcomeJournal/OutcomeJournal.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/MainActor.h"
#include "Shared/Foundation/OnceBox.h"

namespace parlix {

// One scheduled write; main thread only.
struct OutcomeJournal::Intervention::Write {
  std::optional<bool> result;
  std::vector<std::shared_ptr<OnceBox<bool>>> waiters;

  void finish(bool ok) {
    result = ok;
    for (auto& waiter : waiters) waiter->resume(ok);
    waiters.clear();
  }
};

OutcomeJournal::Intervention::Intervention(std::shared_ptr<OutcomeJournal> journal, InterventionHandle handle)
    : journal_(std::move(journal)), handle_(std::move(handle)) {}

OutcomeJournal::Intervention::~Intervention() { alive_->store(false); }

awaitable<bool> OutcomeJournal::Intervention::waitFor(std::shared_ptr<Write> write) {
  if (write->result) co_return *write->result;
  auto box = std::make_shared<OnceBox<bool>>();
  write->waiters.push_back(box);
  co_return co_await box->wait();
}

awaitable<void> OutcomeJournal::Intervention::runWrite(std::shared_ptr<Write> previous, std::shared_ptr<Write> current,
                                                       std::shared_ptr<OutcomeJournal> journal, InterventionHandle handle,
                                                       StageEvent event, std::shared_ptr<std::atomic<bool>> alive) {
  bool ok = true;
  if (previous) ok = co_await waitFor(previous);
  // A failed write stops the later ones; a dropped intervention starts no new write.
  if (ok && alive->load()) {
    ok = co_await journal->append(std::move(event), std::move(handle));
  } else {
    ok = false;
  }
  current->finish(ok);
}

void OutcomeJournal::Intervention::scheduleWrite(StageEvent event) {
  auto current = std::make_shared<Write>();
  auto previous = std::exchange(pendingWrite_, current);
  asio::co_spawn(MainActor::executor(), runWrite(std::move(previous), current, journal_, handle_, std::move(event), alive_),
                 logIfThrown("outcome journal stage write"));
}

void OutcomeJournal::Intervention::recordStage(Producer producer, Outcome outcome, Date at) {
  if (closed_) return;
  ++sequence_;
  scheduleWrite(StageEvent{Uuid::random(), sequence_, producer, outcome, false, at});
}

awaitable<void> OutcomeJournal::Intervention::recordStageAndWait(Producer producer, Outcome outcome, Date at) {
  recordStage(producer, outcome, at);
  co_await waitForPendingWrite();
}

void OutcomeJournal::Intervention::recordFinalObservation(Outcome outcome) {
  if (closed_) return;
  closed_ = true;
  ++sequence_;
  scheduleWrite(StageEvent{Uuid::random(), sequence_, Producer::fieldObservation, outcome, true,
                           std::chrono::system_clock::now()});
}

awaitable<void> OutcomeJournal::Intervention::waitForPendingWrite() {
  if (pendingWrite_) co_await waitFor(pendingWrite_);
}

}  // namespace parlix
