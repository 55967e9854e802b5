// A Qwen3-ASR streaming session on the CPU runtime.
#pragma once

#include <memory>
#include <thread>

#include "Inference/Speech/Qwen3ASRRuntime.h"

namespace parlix::inference {

class CpuQwen3ASRModel;

// Decodes a growing audio on a thread of its own, re-decoding the current window as audio
// arrives and publishing what stays stable.
//
// Windows: the encoder's attention windows (8 s for the published models). A complete
// window is encoded once (Qwen3ASRAudioStream); the current one is encoded again at each
// pass. A pass decodes the current window's audio, preceded by the last
// encoderWindowOverlapSeconds of the window before it and by up to maxDecodeWindows − 1
// whole windows before that (at most maxCachedEncoderWindows are kept), after the prompt
// with the configured language and context text. The answer is forced to begin with the
// text already committed for the windows whose audio is in view (its last 32 tokens) and
// the text confirmed in the current window, so a pass only writes what follows; the
// previous pass's answer is checked as a draft in one batch.
//
// Passes: one each time decodeIntervalSeconds of new audio has arrived
// (boundaryDecodeIntervalSeconds within boundaryBoostSeconds of the window's end), and
// one when a window completes. Tokens on which the last minAgreementPasses answers agree
// (boundaryMinAgreementPasses near the window's end) are confirmed. When a window
// completes, its answer is committed whole (finalizeCompletedWindows; else only its
// confirmed part). Each pass emits the confirmed event when the confirmed text grew, the
// provisional text, and a display update with the pass's diagnostics. stop() decodes the
// rest, commits it and ends with statistics and the ended event.
//
// While the decode slot is leased, passes wait. Any thread.
class CpuQwenStreamingSession final : public QwenStreamingInference {
 public:
  static std::shared_ptr<CpuQwenStreamingSession> start(std::shared_ptr<const CpuQwen3ASRModel> model,
                                                        const QwenStreamingConfiguration& configuration);
  ~CpuQwenStreamingSession() override;

  std::shared_ptr<SpeechEventStream<QwenTranscriptionEvent>> events() override;
  void feed(std::span<const float> samples) override;
  void stop() override;
  awaitable<void> cancelAndWait() override;
  awaitable<AsyncSlot::Lease> acquireDecodeSlot() override;

  struct State;

 private:
  explicit CpuQwenStreamingSession(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace parlix::inference
