// AgentTask: telling a task's cancellation from its other errors.
#include "AgentRuntimeCore/AgentTask.h"

namespace parlix {

bool isTaskCancellation(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
  }
  return isCancellation(error);
}

}  // namespace parlix
