// DraftForwarder: the forwarding task.
#include "AgentRuntimeCore/DraftForwarder.h"

namespace parlix {
namespace {

awaitable<void> forward(std::shared_ptr<AsyncQueue<std::string>> pieces, DraftCallback onDraft, TaskToken token) {
  std::string draft;
  for (;;) {
    auto piece = co_await pieces->next();
    if (!piece) break;
    draft += *piece;
    if (token->isCancelled()) break;
    if (onDraft) co_await onDraft(draft);
  }
}

}  // namespace

DraftForwarder::DraftForwarder(asio::any_io_executor executor, DraftCallback onDraft) {
  auto body = [pieces = pieces_, onDraft = std::move(onDraft)](const TaskToken& token) {
    return forward(pieces, onDraft, token);
  };
  task_ = AgentTask<void>::spawn(std::move(executor), std::move(body));
}

void DraftForwarder::stop() {
  task_->cancel();
  pieces_->finish();
}

}  // namespace parlix
