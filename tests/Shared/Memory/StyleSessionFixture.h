// A finished dictation session whose injected text the user edited, for style-learning tests.
#pragma once

#include <string>

#include "Shared/Records/SessionRecord.h"

namespace parlix::test {

struct EditedSession {
  std::string injected = "see you at 5";
  std::string observed = "See you at 5.";
  double start = 1'700'000'000;
  double observedAt = 1'700'000'010;
  std::optional<std::string> bundle = "com.apple.mail";
  PostInjectionObservation::Mode mode = PostInjectionObservation::Mode::fragment;
  PostInjectionObservation::Status status = PostInjectionObservation::Status::edited;

  SessionRecord make(Uuid id = Uuid::random()) const {
    SessionRecord::Fields f;
    f.id = id;
    f.startTime = dateFromSecondsSince1970(start);
    f.transcription = injected;
    f.rawTranscription = injected;
    f.injectionStatus = SessionRecord::InjectionStatus::succeeded;
    PostInjectionObservation o;
    o.mode = mode;
    o.status = status;
    o.injectedText = injected;
    o.expectedText = injected;
    o.observedText = observed;
    o.observedAtEpoch = observedAt;
    o.targetBundleIdentifier = bundle;
    f.postInjectionObservation = o;
    return SessionRecord(std::move(f));
  }
};

}  // namespace parlix::test
