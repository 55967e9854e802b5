// The result's derived status and verification flag.
#include "Parlix/Input/TextInjectionResult.h"

namespace parlix {

TextInjectionResult TextInjectionResult::make(Fields f) {
  TextInjectionResult r;
  r.success = f.success;
  r.text = std::move(f.text);
  r.usedStrategy = f.usedStrategy;
  r.retryCount = f.retryCount;
  r.error = std::move(f.error);
  if (f.resultStatus) {
    r.resultStatus = *f.resultStatus;
  } else if (!f.success) {
    r.resultStatus = InjectionResultStatus::failed;
  } else if (f.usedStrategy == InjectionStrategy::clipboard) {
    r.resultStatus = InjectionResultStatus::copiedToClipboard;
  } else {
    r.resultStatus = InjectionResultStatus::sentUnverified;
  }
  r.targetClass = f.targetClass;
  r.clipboardRestored = f.clipboardRestored;
  r.contentVerified = f.contentVerified.value_or(r.resultStatus == InjectionResultStatus::verifiedCorrect);
  r.caretVerified = f.caretVerified;
  r.plainTextClipboard = f.plainTextClipboard;
  r.restoreScheduledAfterPaste = f.restoreScheduledAfterPaste;
  r.pasteSentAt = f.pasteSentAt;
  r.verificationDeferred = f.verificationDeferred;
  return r;
}

}  // namespace parlix
